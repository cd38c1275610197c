// readSignatures on large generated files: an unsigned one (the common case,
// one scan for "/ByteRange") and the same file with a signature appended by an
// incremental update (objects listed, the signature's object read).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "pdf/signatures.h"

namespace {

constexpr std::size_t FILE_BYTES = 50u * 1000u * 1000u;

// PDF-like text: page objects with dictionaries full of names (many "/"), and
// content streams of pseudo-random bytes, as a scanned or image-heavy file has.
std::string unsignedPdf() {
  std::string f = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  f.reserve(FILE_BYTES + 4096);
  std::uint32_t seed = 1;
  for (int n = 1; f.size() < FILE_BYTES; n += 2) {
    f += std::to_string(n) +
         " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 "
         "5 0 R /F2 6 0 R >> /XObject << /Im1 7 0 R >> >> /Contents " +
         std::to_string(n + 1) + " 0 R /Annots [] /Rotate 0 >>\nendobj\n";
    f += std::to_string(n + 1) + " 0 obj\n<< /Length 4000 /Filter /FlateDecode >>\nstream\n";
    for (int i = 0; i < 4000; ++i) {
      seed = seed * 1664525u + 1013904223u;
      f += static_cast<char>(seed >> 24);
    }
    f += "\nendstream\nendobj\n";
  }
  return f;
}

std::string signedPdf() {
  std::string f = unsignedPdf();
  f += "900001 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 "
       "50000000 50016400 100] /Contents <" +
       std::string(16384, '0') + "> /Name (Bench) /M (D:20240105103000Z) >>\nendobj\n";
  f += "900002 0 obj\n<< /FT /Sig /T (Firma) /V 900001 0 R >>\nendobj\n%%EOF\n";
  return f;
}

void BM_readSignaturesUnsigned50MB(benchmark::State& state) {
  const std::string f = unsignedPdf();
  for (auto _ : state) benchmark::DoNotOptimize(pdf::readSignatures(f));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_readSignaturesUnsigned50MB)->Unit(benchmark::kMillisecond);

void BM_readSignaturesSigned50MB(benchmark::State& state) {
  const std::string f = signedPdf();
  for (auto _ : state) benchmark::DoNotOptimize(pdf::readSignatures(f));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_readSignaturesSigned50MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
