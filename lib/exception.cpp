/*
 * Defines the library's exception type, a runtime_error carrying a message.
 */
#include <tonvera/exception.h>

namespace Tonvera {

Exception::Exception(const char* message) : std::runtime_error(message) {}

} // namespace Tonvera
