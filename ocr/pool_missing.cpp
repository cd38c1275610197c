// The recognition workers of a build without Tesseract: there is no engine,
// so every page is refused with the user's message and the page keeps
// refusing scans as it did before recognition existed.
#include "ocr/ocr.h"
#include "texts/texts.h"

namespace ocr {

bool builtWithEngine() { return false; }

unsigned defaultWorkers() { return 1; }

struct Pool::Impl {};

Pool::Pool(unsigned) : impl_(std::make_unique<Impl>()) {}
Pool::~Pool() = default;

Reading Pool::read(const Picture&, Lang, const std::atomic<bool>*) {
  throw texts::UserError(texts::tx("This copy of Bivera was built without text recognition."));
}

unsigned Pool::workers() const { return 0; }
std::size_t Pool::waiting() const { return 0; }
double Pool::secondsPerPage() const { return 0; }

}  // namespace ocr
