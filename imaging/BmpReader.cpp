#include "imaging/BmpReader.h"

namespace BmpReader {
Result Decode(std::span<const uint8_t>, bool) { return {nullptr, "not implemented", 0}; }
Result DecodeFile(const std::string&, bool, bool*) { return {nullptr, "not implemented", 0}; }
}  // namespace BmpReader
