// fuzz_lzx.cpp: libFuzzer target for the LZX decompressor.
//
// An input (framed as lzx_fuzz_frame.h says) picks a window size and gives a
// sequence of frames decoded one after another with one handle, as the
// engine decodes a folder; a frame may ask for a reset first, and every
// failed frame is followed by one, as the engine would start a new folder.
// Each frame's bytes sit in a buffer of exactly their length plus the 16 zero
// bytes of padding the engine provides, and each output buffer is exactly
// the length asked for, so the sanitizers see any access beyond them.  Where
// the processor has the bit-manipulation instructions, byte 0 also picks the
// build of the chunk decoders (bit 0 of byte / 7).
// A second handle with the fast stage of the chunk decoders switched off
// decodes the same frames, and must give the same results and bytes.
// Aborts when an entry returns an unexpected code, reports a wrong length,
// touches the caller's buffer in a failed call, or the two handles differ.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codecs/lzx/lzx.h"
#include "codecs/lzx/lzx_internal.h"  // LzxDecoder: the chunk decoders' build
#include "fuzz/lzx_fuzz_frame.h"

using fuzzsupport::FuzzAlloc;
using fuzzsupport::FuzzFree;

namespace {

void* Create(const uint8_t* data, uint32_t* inputSize) {
  uint32_t blockSize = lzxfuzz::kMaxOutput;
  const LzxParams params{1u << lzxfuzz::WindowBits(data[0])};
  void* handle = nullptr;
  if (LzxCreate(&blockSize, &params, FuzzAlloc, FuzzFree, inputSize, &handle, nullptr, nullptr,
                nullptr, nullptr, nullptr) != DecompressOk ||
      *inputSize != lzxfuzz::kMaxInput) {
    abort();
  }
  if ((data[0] / 7) % 2 != 0) static_cast<LzxHandle*>(handle)->decoder->bitInstructions = 0;
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t inputSize = 0;
  void* handle = Create(data, &inputSize);
  // A second handle decodes every frame with the exact loop alone: its
  // results and bytes must be the same.
  void* exact = Create(data, &inputSize);
  static_cast<LzxHandle*>(exact)->decoder->fastStage = 0;
  for (const lzxfuzz::Frame& f : lzxfuzz::ParseFrames(data, size)) {
    if (f.reset && (LzxReset(handle) != DecompressOk || LzxReset(exact) != DecompressOk)) abort();
    fuzzsupport::FrameBuffers b(f, inputSize), e(f, inputSize);
    uint32_t produced = b.want, exactProduced = e.want;
    const int32_t r = LzxDecompress(handle, b.input, b.length, b.output, &produced);
    if (LzxDecompress(exact, e.input, e.length, e.output, &exactProduced) != r ||
        exactProduced != produced || memcmp(e.output, b.output, b.want) != 0) {
      abort();
    }
    if (r == DecompressOk) {
      if (produced != b.want) abort();
    } else if (r == DecompressDataError) {
      if (produced != 0) abort();
      for (uint32_t i = 0; i < b.want; ++i) {
        if (b.output[i] != fuzzsupport::FrameBuffers::kPoison) abort();
      }
      if (LzxReset(handle) != DecompressOk || LzxReset(exact) != DecompressOk) abort();
    } else {
      abort();
    }
  }
  if (LzxDestroy(handle) != DecompressOk || LzxDestroy(exact) != DecompressOk) abort();
  return 0;
}
