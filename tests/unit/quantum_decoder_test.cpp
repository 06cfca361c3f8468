// quantum_decoder_test.cpp: the Quantum decompressor's entry points, create's
// parameter and size rules, the example streams, bad input, and the one
// decoder per thread.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include "codecs/quantum/quantum.h"
#include "codecs/quantum/quantum_state.h"
#include "tests/support/quantum_support.h"
#include "tests/support/test_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t Create(int32_t windowBits, void** handle, uint32_t blockSize = 32768) {
  QuantumParams p{windowBits, 0};
  uint32_t inputSize = 0;
  return QuantumCreate(&blockSize, &p, testio::Alloc, testio::Free, &inputSize, handle,
                       testio::Open, testio::Read, testio::Write, testio::Close, testio::Seek);
}

// Decodes `input` to exactly `length` bytes; the result code in *result.
Bytes Decode(void* h, const Bytes& input, uint32_t length, int32_t* result) {
  Bytes out(length + 1, 0xEE);
  uint32_t n = length;
  *result = QuantumDecompress(h, input.data(), static_cast<uint32_t>(input.size()), out.data(), &n);
  EXPECT_EQ(n, length);          // left unchanged
  EXPECT_EQ(out[length], 0xEE);  // nothing past the block
  out.resize(length);
  return out;
}

class QuantumDecoder : public ::testing::Test {
 protected:
  void SetUp() override { testio::Reset(); }
  void TearDown() override {
    if (handle) {
      EXPECT_EQ(QuantumDestroy(handle), DecompressOk);
    }
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
  }
  void* handle = nullptr;
};

const Bytes kBlock1 = {0x94, 0xCF, 0x77, 0xEB, 0xAB, 0xF0, 0x5C, 0xCD,
                       0x75, 0x81, 0x51, 0x74, 0x24, 0xE6, 0x68, 0xFF};
const Bytes kBlock1Out = {0xBB, 0xB5, 0xB3, 0xB5, 0xB3, 0xA3, 0xBF, 0xB5, 0x8E, 0xB3,
                          0xB5, 0xB3, 0xA3, 0xBF, 0xB5, 0x8E, 0xB3, 0xB5, 0xBB, 0xA4,
                          0xB5, 0x8E, 0xB3, 0xB5, 0xBB, 0xA4, 0xB5, 0x8E, 0xB3, 0xB5,
                          0xBB, 0xA4, 0xB5, 0x8E, 0xB3, 0xB5, 0xBB, 0xA4, 0xB5, 0x8E};
const Bytes kBlock2 = {0x25, 0x54, 0x77, 0xAE, 0xDE, 0x43, 0xF4, 0x2E, 0xBD, 0x51};
const Bytes kBlock2Out = {0xB3, 0xB5, 0xBB, 0xA4, 0xB5, 0x8E, 0xB3, 0xB5, 0xBB, 0xA4, 0xA6, 0xB0,
                          0x91, 0xBB, 0xA4, 0xA6, 0xB0, 0x91, 0xBB, 0xA4, 0xA6, 0xB0, 0xA3, 0x9C};
const Bytes kBlock3 = {0xDB, 0xFC, 0x2E, 0xBF, 0xC0, 0xF2, 0xE3, 0x9B, 0x33, 0xF4, 0x78, 0xFB};
const Bytes kBlock3Out = {0x3F, 0x02, 0x2F, 0x02, 0x2F, 0x02, 0x2F, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C,
                          0x3C, 0x3C, 0xC9, 0x3C, 0xC9, 0x3C, 0xC9, 0x3C, 0xC9, 0x3C, 0xC9, 0x35};

TEST_F(QuantumDecoder, DecodesTheExampleFolderOfTwoBlocks) {
  ASSERT_EQ(Create(10, &handle), DecompressOk);
  int32_t r;
  EXPECT_EQ(Decode(handle, kBlock1, 40, &r), kBlock1Out);
  EXPECT_EQ(r, DecompressOk);
  // Models and window carry over; the coder restarts.
  EXPECT_EQ(Decode(handle, kBlock2, 24, &r), kBlock2Out);
  EXPECT_EQ(r, DecompressOk);
  // Its last byte is not needed.
  Bytes shorter(kBlock2.begin(), kBlock2.end() - 1);
  QuantumReset(handle);
  Decode(handle, kBlock1, 40, &r);
  EXPECT_EQ(Decode(handle, shorter, 24, &r), kBlock2Out);
  EXPECT_EQ(r, DecompressOk);
}

TEST_F(QuantumDecoder, DecodesTheThirdExampleAndResetStartsAFreshFolder) {
  ASSERT_EQ(Create(10, &handle), DecompressOk);
  int32_t r;
  EXPECT_EQ(Decode(handle, kBlock3, 24, &r), kBlock3Out);
  EXPECT_EQ(r, DecompressOk);
  // Without a reset the models have moved on and the stream means something else.
  Bytes again = Decode(handle, kBlock3, 24, &r);
  EXPECT_FALSE(r == DecompressOk && again == kBlock3Out);
  EXPECT_EQ(QuantumReset(handle), DecompressOk);
  EXPECT_EQ(Decode(handle, kBlock3, 24, &r), kBlock3Out);
  EXPECT_EQ(r, DecompressOk);
}

TEST_F(QuantumDecoder, EveryTruncationOfABlockFails) {
  ASSERT_EQ(Create(10, &handle), DecompressOk);
  // The example block needs every one of its bytes (a bit is requested from
  // the last byte); every shorter input overruns.
  for (size_t n = 0; n < kBlock1.size(); ++n) {
    QuantumReset(handle);
    int32_t r;
    Decode(handle, Bytes(kBlock1.begin(), kBlock1.begin() + n), 40, &r);
    EXPECT_EQ(r, DecompressDataError) << n;
  }
  // Bytes after the block's end are ignored.
  QuantumReset(handle);
  Bytes longer = kBlock1;
  longer.insert(longer.end(), {0x12, 0x34, 0x56});
  int32_t r;
  EXPECT_EQ(Decode(handle, longer, 40, &r), kBlock1Out);
  EXPECT_EQ(r, DecompressOk);
}

TEST_F(QuantumDecoder, BlocksOfFewerThanTwoBytesFailEvenForNoOutput) {
  ASSERT_EQ(Create(10, &handle), DecompressOk);
  for (const Bytes& in : {Bytes{}, Bytes{0x00}, Bytes{0xFF}}) {
    for (uint32_t length : {0u, 1u, 100u}) {
      int32_t r;
      Decode(handle, in, length, &r);
      EXPECT_EQ(r, DecompressDataError) << in.size() << " " << length;
    }
  }
  int32_t r;
  Decode(handle, Bytes{0x00, 0x00}, 0, &r);
  EXPECT_EQ(r, DecompressOk);
}

TEST_F(QuantumDecoder, AMatchLongerThanTheRestOfTheBlockWritesNothingOfIt) {
  // The example block's first ten steps give 9 literals, then a match of 9
  // bytes: asking for 12 bytes leaves room for only 3 of them.
  ASSERT_EQ(Create(10, &handle), DecompressOk);
  Bytes out(12, 0xEE);
  uint32_t n = 12;
  EXPECT_EQ(QuantumDecompress(handle, kBlock1.data(), 16, out.data(), &n), DecompressDataError);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), Bytes(kBlock1Out.begin(), kBlock1Out.begin() + 9));
  EXPECT_EQ(Bytes(out.begin() + 9, out.end()), Bytes(3, 0xEE));
  // Asking for the nine literals and the match exactly succeeds.
  QuantumReset(handle);
  int32_t r;
  EXPECT_EQ(Decode(handle, kBlock1, 18, &r), Bytes(kBlock1Out.begin(), kBlock1Out.begin() + 18));
  EXPECT_EQ(r, DecompressOk);
}

TEST_F(QuantumDecoder, CreateRulesForWindowBits) {
  for (int32_t bits : {9, 22, 0, -1, 31}) {
    QuantumParams p{bits, 0};
    uint32_t block = 1234, input = 77;
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(QuantumCreate(&block, &p, testio::Alloc, testio::Free, &input, &h, nullptr, nullptr,
                            nullptr, nullptr, nullptr),
              DecompressBadParameter)
        << bits;
    EXPECT_EQ(block, 1234u);
    EXPECT_EQ(input, 77u);
    EXPECT_EQ(h, reinterpret_cast<void*>(1));
  }
  for (int32_t bits : {10, 21}) {
    ASSERT_EQ(Create(bits, &handle), DecompressOk) << bits;
    EXPECT_EQ(QuantumDestroy(handle), DecompressOk);
    handle = nullptr;
  }
  EXPECT_EQ(testio::GetStats().calls[static_cast<int>(testio::Op::Open)], 0u);
}

TEST_F(QuantumDecoder, CreateRulesForSizesAndTheSizingCall) {
  struct Case {
    uint32_t in, block, input;
  };
  for (Case c : {Case{0, 32768, 43008}, Case{40000, 32768, 43008}, Case{32769, 32768, 43008},
                 Case{1, 1, 10241}, Case{32768, 32768, 43008}, Case{1000, 1000, 11240}}) {
    QuantumParams p{15, 0};
    uint32_t block = c.in, input = 0;
    EXPECT_EQ(QuantumCreate(&block, &p, nullptr, nullptr, &input, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr),
              DecompressOk);
    EXPECT_EQ(block, c.block) << c.in;
    EXPECT_EQ(input, c.input) << c.in;
  }
  // The sizing call allocates nothing and leaves the state alone.
  EXPECT_EQ(testio::GetStats().calls[static_cast<int>(testio::Op::Alloc)], 0u);
  EXPECT_EQ(QuantumCurrentState()->liveHandle, nullptr);
}

TEST_F(QuantumDecoder, OutputLongerThanTheBlockLimitIsTooLarge) {
  ASSERT_EQ(Create(15, &handle), DecompressOk);
  Bytes in(64, 0), out(32769);
  uint32_t n = 32769;
  EXPECT_EQ(QuantumDecompress(handle, in.data(), 64, out.data(), &n), DecompressTooLarge);
  EXPECT_EQ(n, 32769u);
  EXPECT_EQ(QuantumDestroy(handle), DecompressOk);
  handle = nullptr;

  // A limit of 100: 100 is decoded (all-zero input is a valid stream), 101 is too large.
  ASSERT_EQ(Create(15, &handle, 100), DecompressOk);
  n = 101;
  EXPECT_EQ(QuantumDecompress(handle, in.data(), 64, out.data(), &n), DecompressTooLarge);
  n = 100;
  EXPECT_NE(QuantumDecompress(handle, in.data(), 64, out.data(), &n), DecompressTooLarge);
}

TEST_F(QuantumDecoder, AFullSizeBlockIsAccepted) {
  ASSERT_EQ(Create(21, &handle), DecompressOk);
  // All-zero input decodes as the most probable symbols, so it runs until the
  // input is exhausted or 32768 bytes are produced; either ends cleanly.
  Bytes in(43008, 0);
  int32_t r;
  Decode(handle, in, 32768, &r);
  EXPECT_TRUE(r == DecompressOk || r == DecompressDataError) << r;
}

TEST_F(QuantumDecoder, EntriesCheckTheHandle) {
  ASSERT_EQ(Create(12, &handle), DecompressOk);
  uint32_t fake[16] = {};
  uint32_t n = 1;
  uint8_t out[1];
  for (void* bad : {static_cast<void*>(fake), static_cast<void*>(nullptr)}) {
    EXPECT_EQ(QuantumDecompress(bad, out, 1, out, &n), DecompressBadHandle);
    EXPECT_EQ(QuantumReset(bad), DecompressBadHandle);
    EXPECT_EQ(QuantumDestroy(bad), DecompressBadHandle);
  }
  // A record carrying the signature is still not this thread's decoder.
  fake[0] = kQuantumSignature;
  EXPECT_EQ(QuantumDestroy(fake), DecompressBadHandle);
  // Destroy clears the signature: a second destroy is refused.
  void* h = handle;
  uint32_t signature;
  memcpy(&signature, h, 4);
  EXPECT_EQ(signature, kQuantumSignature);
  EXPECT_EQ(QuantumDestroy(handle), DecompressOk);
  handle = nullptr;
  // The destroyed handle's memory is freed: the entries refuse it without
  // reading it (AddressSanitizer would report the read).
  EXPECT_EQ(QuantumDecompress(h, out, 1, out, &n), DecompressBadHandle);
  EXPECT_EQ(QuantumReset(h), DecompressBadHandle);
  EXPECT_EQ(QuantumDestroy(h), DecompressBadHandle);
}

TEST_F(QuantumDecoder, AllocationFailuresAtCreateLeaveNothing) {
  // 1: the handle; 2: the window (then the paged window: page table, buffers).
  for (uint64_t nth = 1; nth <= 2; ++nth) {
    testio::Reset();
    testio::AddFault({testio::Op::Alloc, nth, testio::FaultMode::Fail, true});
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(Create(14, &h), DecompressNoMemory) << nth;
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
    EXPECT_EQ(QuantumCurrentState()->liveHandle, nullptr);
  }
  // The thread's slot is free again.
  testio::Reset();
  ASSERT_EQ(Create(14, &handle), DecompressOk);
}

TEST_F(QuantumDecoder, NoMatchReachesBehindTheFolderStart) {
  // All zero bits pick the first symbol of the fresh selector model's search
  // from its far end: selector 6, a long match, at the very start of a
  // folder, where any offset reaches behind it.  The allocator fills blocks
  // with 0xA5 and folder 1 leaves its bytes in the window: neither may show.
  // The folder before a reset may also have filled the window (its second
  // block starts past the window's size), after which any offset would be
  // inside that folder.
  const Bytes zeros(64, 0x00);
  const qtest::Folder filling = qtest::EncodeFolder(10, qtest::Text(40000, 5));
  ASSERT_EQ(filling.blocks.size(), 2u);
  enum Before { Nothing, ShortFolder, FillingFolder };
  struct Case {
    const char* name;
    Before before;
  };
  for (const Case& c :
       {Case{"a fresh window", Nothing}, Case{"after a reset", ShortFolder},
        Case{"after a folder that filled the window, and a reset", FillingFolder}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Create(10, &handle), DecompressOk);
    int32_t r;
    if (c.before == ShortFolder) {
      EXPECT_EQ(Decode(handle, kBlock3, 24, &r), kBlock3Out);
      ASSERT_EQ(r, DecompressOk);
    }
    if (c.before == FillingFolder) {
      const qtest::Decoded decoded = qtest::DecodeFolder(handle, filling);
      ASSERT_TRUE(decoded.AllOk());
      ASSERT_EQ(decoded.output, qtest::Text(40000, 5));
    }
    if (c.before != Nothing) {
      ASSERT_EQ(QuantumReset(handle), DecompressOk);
    }
    Decode(handle, zeros, 259, &r);
    EXPECT_EQ(r, DecompressDataError);
    // The folder is abandoned; a reset starts the next one cleanly, whose
    // own matches reach back to its first byte.
    ASSERT_EQ(QuantumReset(handle), DecompressOk);
    EXPECT_EQ(Decode(handle, kBlock1, 40, &r), kBlock1Out);
    EXPECT_EQ(r, DecompressOk);
    ASSERT_EQ(QuantumDestroy(handle), DecompressOk);
    handle = nullptr;
  }
}

// Two threads each have their own state; a second decoder on one thread is
// refused while the first lives.
void* MallocAlloc(uint32_t size) {
  return malloc(size);
}
void MallocFree(void* p) {
  free(p);
}

TEST_F(QuantumDecoder, OneDecoderPerThread) {
  ASSERT_EQ(Create(10, &handle), DecompressOk);
  void* second = reinterpret_cast<void*>(1);
  EXPECT_EQ(Create(10, &second), DecompressNoMemory);
  EXPECT_EQ(second, nullptr);

  Bytes otherOut;
  int32_t otherResult = -1, otherCreate = -1;
  std::thread t([&] {
    QuantumParams p{10, 0};
    uint32_t block = 32768, input = 0;
    void* h = nullptr;
    otherCreate = QuantumCreate(&block, &p, MallocAlloc, MallocFree, &input, &h, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    if (otherCreate != DecompressOk) return;
    otherOut.assign(24, 0);
    uint32_t n = 24;
    otherResult = QuantumDecompress(h, kBlock3.data(), 12, otherOut.data(), &n);
    QuantumDestroy(h);
  });
  // Decoding here while the other thread decodes its own stream.
  int32_t r;
  EXPECT_EQ(Decode(handle, kBlock1, 40, &r), kBlock1Out);
  EXPECT_EQ(r, DecompressOk);
  t.join();
  EXPECT_EQ(otherCreate, DecompressOk);
  EXPECT_EQ(otherResult, DecompressOk);
  EXPECT_EQ(otherOut, kBlock3Out);
  EXPECT_EQ(Decode(handle, kBlock2, 24, &r), kBlock2Out);
  EXPECT_EQ(r, DecompressOk);

  // The other thread cannot use or destroy this thread's decoder.
  int32_t foreign = -1;
  std::thread u([&] { foreign = QuantumDestroy(handle); });
  u.join();
  EXPECT_EQ(foreign, DecompressBadHandle);

  // After destroy a new decoder may be created on this thread.
  EXPECT_EQ(QuantumDestroy(handle), DecompressOk);
  handle = nullptr;
  ASSERT_EQ(Create(10, &handle), DecompressOk);
}

}  // namespace
