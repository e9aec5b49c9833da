#include "platform/InputSource.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<InputSource*> gInputSource{nullptr};

}  // namespace

InputSource* inputSource() { return gInputSource.load(); }

InputSource* setInputSource(InputSource* source) { return gInputSource.exchange(source); }

}  // namespace platform
