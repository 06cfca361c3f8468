// mszip_blocks_test.cpp: the blocks of one MSZIP folder decoded by several
// workers and taken by the engine's walk.  Whatever the workers can or
// cannot offer, the walk must give exactly what it gives alone: the same
// files, notifications and result; and on a sound folder every block must
// come from the workers.  So also on blocks cut short, for the walk and for
// orbicab test and extract with one job and with four.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <sstream>

#if __has_include(<zlib.h>)
#include <zlib.h>
#define MSZIP_BLOCKS_TEST_HAVE_ZLIB 1
#endif

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/orbicab.h"
#include "parallel/mszip_blocks.h"
#include "tests/support/engine_run.h"
#include "tests/support/raw_cab.h"
#include "tests/support/sample_data.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_io.h"
#include "writer/cab_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Where the one folder's blocks are (a cabinet without reserve fields).
parallel::MszipFolderLayout LayoutOf(const Bytes& cab) {
  parallel::MszipFolderLayout layout;
  layout.firstBlock = U32(cab, 36);
  layout.blocks = U16(cab, 40);
  return layout;
}

// The offset of block `index`'s header.
size_t BlockAt(const Bytes& cab, uint32_t index) {
  size_t at = U32(cab, 36);
  for (uint32_t i = 0; i < index; ++i) at += 8 + U16(cab, at + 4);
  return at;
}

parallel::CabinetReader ReaderOf(std::shared_ptr<const Bytes> bytes, uint64_t failFrom = ~0ull) {
  return [bytes, failFrom](uint64_t at, void* buffer, size_t size) {
    if (at + size > bytes->size() || at + size > failFrom) return false;
    memcpy(buffer, bytes->data() + at, size);
    return true;
  };
}

struct Outcome {
  int32_t result = 0;
  int32_t error = 0;
  std::vector<int32_t> kinds;
  std::map<std::string, Bytes> outputs;
  uint32_t taken = 0;
};

// Runs the walk over `cab`, alone or with `workers` workers reading through
// `reader` (by default the same bytes).
Outcome Walk(const Bytes& cab, unsigned workers, int32_t flags = 0,
             parallel::CabinetReader reader = nullptr) {
  testio::Reset();
  testio::PutFile("a.cab", cab);
  enginerun::Decoder decoder;
  enginerun::Run run;
  run.flags = flags;
  std::unique_ptr<parallel::MszipBlocks> blocks;
  if (workers != 0) {
    if (!reader) reader = ReaderOf(std::make_shared<const Bytes>(cab));
    blocks = std::make_unique<parallel::MszipBlocks>(LayoutOf(cab), reader, workers);
    blocks->Serve(decoder.d);
  }
  Outcome o;
  o.result = run.Copy(decoder.d, "a.cab");
  o.error = decoder.error.code;
  o.kinds = run.Kinds();
  o.outputs = run.outputs;
  if (blocks) {
    o.taken = blocks->Taken();
    parallel::MszipBlocks::StopServing(decoder.d);
  }
  return o;
}

void ExpectSame(const Outcome& alone, const Outcome& shared, const std::string& what) {
  EXPECT_EQ(shared.result, alone.result) << what;
  EXPECT_EQ(shared.error, alone.error) << what;
  EXPECT_EQ(shared.kinds, alone.kinds) << what;
  EXPECT_TRUE(shared.outputs == alone.outputs) << what;
}

// One MSZIP folder of about 40 blocks whose blocks reach back into the
// ones before them, in three files.
Bytes SoundCabinet() {
  std::vector<cabwriter::FileEntry> files;
  Bytes text = sampledata::Bytes(600000, 7);
  Bytes again(text.begin() + 1000, text.begin() + 400000);  // far matches too
  for (int i = 0; i < 3; ++i) {
    cabwriter::FileEntry f;
    f.name = "file" + std::to_string(i);
    f.data = i == 1 ? again : sampledata::Bytes(200000 + 1000 * i, 3 + i);
    if (i == 0) f.data = text;
    files.push_back(f);
  }
  cabwriter::Method method;
  method.kind = cabwriter::Method::Mszip;
  return cabwriter::WriteSingleCabinet(files, method);
}

TEST(MszipBlocks, EveryBlockOfASoundFolderComesFromTheWorkers) {
  const Bytes cab = SoundCabinet();
  const Outcome alone = Walk(cab, 0);
  ASSERT_EQ(alone.result, 1);
  ASSERT_EQ(alone.outputs.size(), 3u);
  for (unsigned workers : {1u, 3u, 8u}) {
    const Outcome shared = Walk(cab, workers);
    ExpectSame(alone, shared, std::to_string(workers) + " workers");
    EXPECT_EQ(shared.taken, LayoutOf(cab).blocks) << workers;
  }
}

TEST(MszipBlocks, KeptBytesStayUntilReleasedAndNeverStallTheWalk) {
  // One file of about 100 blocks, with three workers (nine cell arrays).  A
  // writer keeps every piece it is handed: once until the walk is 10 blocks
  // further on, and once until a piece cannot be kept any more (then it
  // lets go of all, as a sink copying what it holds does).  The walk ends,
  // every kept piece is unchanged until released, and the files are right.
  cabwriter::FileEntry big;
  big.name = "big";
  big.data = sampledata::Bytes(3300000, 11);
  cabwriter::Method method;
  method.kind = cabwriter::Method::Mszip;
  const Bytes cab = cabwriter::WriteSingleCabinet({big}, method);
  const Outcome alone = Walk(cab, 0);
  ASSERT_EQ(alone.result, 1);
  for (const bool untilRefused : {false, true}) {
    testio::Reset();
    testio::PutFile("a.cab", cab);
    enginerun::Decoder decoder;
    parallel::MszipBlocks blocks(LayoutOf(cab), ReaderOf(std::make_shared<const Bytes>(cab)), 3);
    blocks.Serve(decoder.d);
    struct Kept {
      const uint8_t* at;
      Bytes copy;
      uint32_t kept;
      uint32_t takenThen;
    };
    std::vector<Kept> held;
    size_t refused = 0, changed = 0;
    auto release = [&](size_t count) {
      for (size_t i = 0; i < count; ++i) {
        if (memcmp(held[i].at, held[i].copy.data(), held[i].copy.size()) != 0) ++changed;
        blocks.Release(held[i].kept);
      }
      held.erase(held.begin(), held.begin() + static_cast<ptrdiff_t>(count));
    };
    testio::SetWriteWatch([&](const void* buffer, uint32_t count) {
      const uint8_t* at = static_cast<const uint8_t*>(buffer);
      const uint32_t* since = held.empty() || !untilRefused ? nullptr : &held.front().kept;
      uint32_t kept = 0;
      if (!blocks.Keep(at, count, since, kept)) {
        ++refused;
        release(held.size());
        return;
      }
      held.push_back(Kept{at, Bytes(at, at + count), kept, blocks.Taken()});
      size_t old = 0;
      while (!untilRefused && old < held.size() && held[old].takenThen + 10 <= blocks.Taken())
        ++old;
      release(old);
    });
    enginerun::Run run;
    const int32_t result = run.Copy(decoder.d, "a.cab");
    release(held.size());
    parallel::MszipBlocks::StopServing(decoder.d);
    EXPECT_EQ(result, 1) << untilRefused;
    EXPECT_TRUE(run.outputs == alone.outputs) << untilRefused;
    EXPECT_EQ(changed, 0u) << untilRefused;
    EXPECT_EQ(refused != 0, untilRefused);
  }
}

TEST(MszipBlocks, DamageAndUnreadableBlocksLeaveTheRestToTheWalk) {
  const Bytes sound = SoundCabinet();
  const uint32_t blocks = LayoutOf(sound).blocks;
  ASSERT_GT(blocks, 12u);
  struct Case {
    std::string what;
    Bytes cab;
    int32_t flags;
    uint32_t taken;  // blocks the walk takes from the workers
    uint64_t readerFailsFrom;
    Bytes readerBytes;  // what the workers read, when not the cabinet itself
  };
  std::vector<Case> cases;
  {
    // A wrong checksum: the walk stops at block 6 before asking for it, or
    // with salvage decodes it, which the workers did too.
    Bytes cab = sound;
    cab[BlockAt(cab, 6)] ^= 0x20;
    cases.push_back({"bad checksum", cab, 0, 6, ~0ull, {}});
    cases.push_back({"bad checksum, salvage", cab, CAB_COPY_SALVAGE, blocks, ~0ull, {}});
  }
  {
    // Corrupt data without a checksum: the workers' decoding fails where
    // the walk's does.
    Bytes cab = sound;
    const size_t at = BlockAt(cab, 9);
    memset(cab.data() + at, 0, 4);
    for (size_t i = 0; i < 60; ++i) cab[at + 8 + 2 + i] ^= 0xA5;
    cases.push_back({"corrupt data", cab, 0, 9, ~0ull, {}});
  }
  // The workers cannot read block 11 on.
  cases.push_back({"unreadable", sound, 0, 11, BlockAt(sound, 11) + 20, {}});
  {
    // The workers read other bytes for block 4 than the walk: it is not
    // theirs to offer.
    Bytes other = sound;
    const size_t at = BlockAt(other, 4) + 8 + 30;
    other[at] ^= 1;
    cases.push_back({"other bytes", sound, 0, 4, ~0ull, other});
  }
  for (const Case& c : cases) {
    const Outcome alone = Walk(c.cab, 0, c.flags);
    auto bytes = std::make_shared<const Bytes>(c.readerBytes.empty() ? c.cab : c.readerBytes);
    for (unsigned workers : {1u, 4u}) {
      const std::string what = c.what + ", " + std::to_string(workers) + " workers";
      const Outcome shared = Walk(c.cab, workers, c.flags, ReaderOf(bytes, c.readerFailsFrom));
      ExpectSame(alone, shared, what);
      EXPECT_EQ(shared.taken, c.taken) << what;
    }
  }
}

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

// `cab` with the last `cut` bytes of block `index` taken away, its cbData
// and the cabinet's size made to match, and, with `checksum`, its csum
// computed over what is left (else the writer's csum of 0 stays).
Bytes CutBlock(Bytes cab, uint32_t index, uint32_t cut, bool checksum) {
  const size_t at = BlockAt(cab, index);
  const uint32_t cbData = U16(cab, at + 4) - cut;
  cab.erase(cab.begin() + static_cast<ptrdiff_t>(at + 8 + cbData),
            cab.begin() + static_cast<ptrdiff_t>(at + 8 + cbData + cut));
  Put16(cab, at + 4, cbData);
  Put32(cab, 8, static_cast<uint32_t>(cab.size()));
  if (checksum) {
    const uint32_t csum = rawcab::Checksum(cab.data() + at + 8, cbData, 0);
    Put32(cab, at, rawcab::Checksum(cab.data() + at + 4, 4, csum));
  }
  return cab;
}

// What orbicab `command` with `jobs` jobs gives for `cab`: status, texts
// and, for extract, the files it left in `out`.
struct ToolOutcome {
  int status = 0;
  std::string out, err;
  std::map<std::string, Bytes> files;
  bool operator==(const ToolOutcome&) const = default;
};
ToolOutcome RunOrbicab(const std::string& command, const std::string& jobs,
                       const std::filesystem::path& cab, const std::filesystem::path& out) {
  std::filesystem::remove_all(out);
  std::vector<std::string> args = {command, "-j", jobs};
  if (command == "extract") args.insert(args.end(), {"-d", out.string()});
  args.push_back(cab.string());
  std::ostringstream o, e;
  ToolOutcome result;
  result.status = orbicab::Run(args, o, e, false);
  result.out = o.str();
  result.err = e.str();
  std::error_code ec;
  for (auto& entry : std::filesystem::recursive_directory_iterator(out, ec))
    result.files[entry.path().filename().string()] = tempdir::ReadBytes(entry.path());
  return result;
}

TEST(MszipBlocks, BlocksCutShortFailAsAlone) {
  // Three files in one folder of nine blocks, stored without checksums or
  // with checksums over the cut bytes; a block cut by 1 to 8 bytes.  A
  // block's decoding stops at its 32768th byte, so a cut that takes only
  // its end of block may lose nothing; every other cut fails the block, for
  // the walk alone, the walk with workers (whose decoding must fail it as
  // well: they offer only the blocks before), and orbicab with any -j.
  constexpr uint32_t kBlock = 32768;
  struct File {
    std::string name;
    Bytes data;
    size_t offset;  // in the folder
  };
  std::vector<File> files;
  std::vector<cabwriter::FileEntry> entries;
  size_t total = 0;
  for (size_t size : {100000u, 100000u, 80000u}) {
    files.push_back({"file" + std::to_string(files.size()),
                     sampledata::Bytes(size, static_cast<uint32_t>(20 + files.size())), total});
    entries.push_back({files.back().name, files.back().data});
    total += size;
  }
  const uint32_t lastBlock = static_cast<uint32_t>((total - 1) / kBlock);
  const std::filesystem::path root = tempdir::ForCurrentTest("cut");
  std::filesystem::create_directories(root);
  int refused = 0;
  for (bool checksums : {false, true}) {
    cabwriter::CabinetOptions options;
    options.checksums = checksums;
    cabwriter::FolderEntry folder;
    folder.method.kind = cabwriter::Method::Mszip;
    folder.files = entries;
    const Bytes good = cabwriter::WriteCabinets({folder}, options)[0].bytes;
    ASSERT_EQ(LayoutOf(good).blocks, lastBlock + 1);
    // The first block; one inside the run of blocks a worker decodes at
    // once; the first of the next run (markers); the short last block.
    for (uint32_t index : {0u, 3u, 6u, lastBlock}) {
      for (uint32_t cut = 1; cut <= 8; ++cut) {
        const std::string what = std::string(checksums ? "checksum" : "no checksum") + ", block " +
                                 std::to_string(index) + ", cut by " + std::to_string(cut);
        SCOPED_TRACE(what);
        const Bytes cab = CutBlock(good, index, cut, checksums);
        const Outcome alone = Walk(cab, 0);
        const bool failed = alone.result != 1;
        // End of block and the bits after it are at most 22; the last
        // block needs its end of block.
        if (cut >= 3 || index == lastBlock) {
          EXPECT_TRUE(failed);
        }
        if (failed) {
          EXPECT_EQ(alone.error, CabErrorDecompressFailed);
        }
        refused += failed ? 1 : 0;
        for (const File& f : files) {
          const bool before = f.offset + f.data.size() <= index * kBlock;
          if (failed && !before) {
            EXPECT_EQ(alone.outputs.count(f.name), 0u) << f.name;
          } else {
            ASSERT_EQ(alone.outputs.count(f.name), 1u) << f.name;
            EXPECT_EQ(alone.outputs.at(f.name), f.data) << f.name;
          }
        }
        for (unsigned workers : {1u, 4u}) {
          const Outcome shared = Walk(cab, workers);
          ExpectSame(alone, shared, std::to_string(workers) + " workers");
          EXPECT_EQ(shared.taken, failed ? index : lastBlock + 1) << workers;
        }

        tempdir::WriteBytes(root / "cut.cab", cab);
        for (const char* command : {"test", "extract"}) {
          const ToolOutcome one = RunOrbicab(command, "1", root / "cut.cab", root / "out");
          const ToolOutcome four = RunOrbicab(command, "4", root / "cut.cab", root / "out");
          EXPECT_EQ(one, four) << command << "\n-j 1:\n" << one.err << "\n-j 4:\n" << four.err;
          EXPECT_EQ(one.status, failed ? 1 : 0) << command << "\n" << one.err;
          if (std::string(command) == "extract") {
            for (const File& f : files) {
              ASSERT_EQ(one.files.count(f.name), alone.outputs.count(f.name)) << f.name;
              if (one.files.count(f.name) != 0) {
                EXPECT_EQ(one.files.at(f.name), f.data) << f.name;
              }
            }
          }
        }
      }
    }
  }
  tempdir::Remove(root);
  EXPECT_GE(refused, 2 * 4 * 6);
}

#ifdef MSZIP_BLOCKS_TEST_HAVE_ZLIB

// Raw Deflate of `data`, primed with `dictionary`, as an MSZIP block.
Bytes MszipBlock(const Bytes& data, const Bytes& dictionary) {
  z_stream z = {};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  EXPECT_EQ(deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())),
            Z_OK);
  Bytes out(2 + deflateBound(&z, data.size()));
  out[0] = 'C';
  out[1] = 'K';
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data() + 2;
  z.avail_out = static_cast<uInt>(out.size() - 2);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(2 + z.total_out);
  deflateEnd(&z);
  return out;
}

// A stored Deflate block of `data` (at most 65535 bytes) as an MSZIP block.
Bytes StoredBlock(const Bytes& data) {
  Bytes out = {'C',
               'K',
               0x01,
               static_cast<uint8_t>(data.size()),
               static_cast<uint8_t>(data.size() >> 8),
               static_cast<uint8_t>(~data.size()),
               static_cast<uint8_t>(~data.size() >> 8)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST(MszipBlocks, ABlockReachingBackPastAShortBlockFailsAsAlone) {
  // The second block's matches reach 32 KiB back; after a first block of
  // 32768 bytes that is sound, after one of 100 bytes it is not.
  const Bytes history = sampledata::Bytes(32768, 11);
  const Bytes second(history.begin() + 500, history.begin() + 20500);
  for (size_t first : {size_t{32768}, size_t{100}}) {
    const Bytes head(history.end() - first, history.end());
    rawcab::Cabinet c;
    rawcab::Folder folder;
    folder.typeCompress = 1;
    rawcab::Block stored, compressed;
    stored.data = StoredBlock(head);
    stored.cbUncomp = static_cast<uint16_t>(first);
    compressed.data = MszipBlock(second, history);
    compressed.cbUncomp = static_cast<uint16_t>(second.size());
    folder.blocks = {stored, compressed};
    c.folders.push_back(folder);
    c.files.push_back(rawcab::FileAt("a", first + second.size(), 0));
    const Bytes cab = rawcab::Assemble(c);
    const Outcome alone = Walk(cab, 0);
    EXPECT_EQ(alone.result, first == 32768 ? 1 : 0) << first;
    for (unsigned workers : {1u, 2u}) {
      const Outcome shared = Walk(cab, workers);
      ExpectSame(alone, shared, "first block of " + std::to_string(first));
      EXPECT_EQ(shared.taken, first == 32768 ? 2u : 1u) << first;
    }
  }
}

#endif  // MSZIP_BLOCKS_TEST_HAVE_ZLIB

}  // namespace
