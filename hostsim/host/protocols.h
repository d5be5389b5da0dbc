// The simulated host's current stimulation protocol, shared by the protocol services and the VTC
// header (a ProtocolFile set through it links that protocol).
#pragma once

#include <string>

namespace hostsim {

// Loads the PRT file at path as the current protocol, as a VTC header whose ProtocolFile names it
// does. An empty path or "<none>" forgets the current protocol and succeeds. On failure the
// current protocol is left as it was and error holds one line naming the file.
bool linkProtocolFile(const std::string& path, std::string& error);

// The file the current protocol was loaded from ("" when there is none or it was built in memory).
std::string currentProtocolFile();

}  // namespace hostsim
