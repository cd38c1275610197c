// libFuzzer target: any bytes as a PDF file through readSignatures, which
// promises never to throw on content. Anything else than a list (a crash, a
// sanitizer report, a hang, an exception) is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pdf/signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<pdf::Sig> sigs = pdf::readSignatures(std::string_view(reinterpret_cast<const char*>(data), size));
  for (std::size_t i = 1; i < sigs.size(); ++i)
    if (sigs[i].end < sigs[i - 1].end) __builtin_trap();  // the promised order
  return 0;
}
