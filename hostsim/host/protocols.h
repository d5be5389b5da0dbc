// The simulated host's current stimulation protocol, shared by the protocol services, the design
// matrix and the VTC header (a ProtocolFile set through it links that protocol).
#pragma once

#include <optional>
#include <string>

#include "hostsim/views/protocol.h"

namespace hostsim {

// Loads the PRT file at path as the current protocol; also what a VTC header whose ProtocolFile
// names a file links (registered with workspace.h's linkProtocolFile). An empty path or "<none>"
// forgets the current protocol and succeeds. On failure the current protocol is left as it was
// and error holds one line naming the file.
bool loadProtocolFile(const std::string& path, std::string& error);

// The file the current protocol was loaded from ("" when there is none or it was built in memory).
std::string currentProtocolFile();

// The current protocol, none after zlClearProtocol or a reset.
std::optional<ProtocolView> protocolView();

// Host-side operations that scenes use (their host names take no typed arguments in the table).
void setProtocol(const ProtocolView& protocol);
void clearProtocol();
bool addProtocolCondition(const std::string& name, int red, int green, int blue, std::string& error);
bool addProtocolConditionInterval(const std::string& condition, int start, int end, std::string& error);
bool saveProtocol(const std::string& path, std::string& error);

} // namespace hostsim
