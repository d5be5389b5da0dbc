// The dialog parameters a plug-in reads and writes through the host, by name.
#pragma once

#include <string>

namespace frame {

// A string parameter read into a buffer of the host's text size; never longer than 255 characters.
std::string stringParameter(const std::string& name);
int intParameter(const std::string& name);
float floatParameter(const std::string& name);

void setParameter(const std::string& name, const std::string& value);
void setParameter(const std::string& name, const char* value);
void setParameter(const std::string& name, int value);
void setParameter(const std::string& name, float value);

} // namespace frame
