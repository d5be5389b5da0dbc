// Internal-check failures of Warpmend.
#include "plugins/warpmend/errors.h"

namespace warpmend {

void throwAssertion(const char* file, int line, const char* expression) {
  throw std::logic_error("assertion failure (" + std::string(file) + ":" + std::to_string(line) +
                         "): " + expression);
}

} // namespace warpmend
