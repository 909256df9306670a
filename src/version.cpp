#include "version.h"

namespace vesk {

const char* const kClientVersion = "0.1.8";
const char* const kProtocolVersion = "3.8";

} // namespace vesk
