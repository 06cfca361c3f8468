// cab_writer.h: the cabinet writer, a host-side library.
//
// Builds cabinets (and cabinet sets) from files given in memory or read in
// pieces as they are compressed, into memory or through a sink that writes
// them out as they are made.  It packs the setup program's payloads, makes
// the cabinets of orbicab create, the tests and benchmarks, so its output is
// deterministic for the same input.
// It shares the format's constants with the decoder (cab/format.h) and
// nothing else of it.  Host code: it may use the standard library freely and
// reports misuse by throwing std::invalid_argument.
#ifndef ORBIVANE_WRITER_CAB_WRITER_H_
#define ORBIVANE_WRITER_CAB_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cabwriter {

// A compression method: the kind (typeCompress's low 4 bits) and, for
// Quantum (10..21) and LZX (15..21), the window's bit count.
struct Method {
  enum Kind : uint16_t { None = 0, Mszip = 1, Quantum = 2, Lzx = 3 };
  Kind kind = None;
  int windowBits = 0;
  // MSZIP only: zlib's compression level (0 to 9).
  int level = 9;
  // MSZIP only: when set, no block's Deflate stream refers to the blocks
  // before it, so every block is a plain raw Deflate stream of its own (for
  // measuring the decoder against Deflate decoders that take no history).
  // Such cabinets are valid, only larger.
  bool independentBlocks = false;

  uint16_t TypeCompress() const;
  // Parses "none", "mszip", "mszip:L" (level 0..9), "quantum:N" (10..21),
  // "lzx:N" (15..21); throws std::invalid_argument on anything else.
  static Method Parse(const std::string& text);
};

// Compresses the blocks of one folder, in order.  A new encoder is made for
// every folder (or every run of its blocks, see BlockHistory), so state
// carried from block to block (history, models) ends with the folder.
class BlockEncoder {
 public:
  virtual ~BlockEncoder() = default;
  // Encodes the folder's next block of `size` bytes (1 to 32768; every block
  // but the folder's last is exactly 32768) and returns its CFDATA payload.
  virtual std::vector<uint8_t> EncodeBlock(const uint8_t* data, size_t size, bool lastBlock) = 0;
  // Called once, before the first EncodeBlock, with the whole folder: the
  // bytes that the EncodeBlock calls will then be given, in order, from this
  // same memory, which stays valid until the last of them.  An encoder may
  // read ahead in it to plan across blocks; without it every block is
  // planned on its own.
  virtual void BeginFolder(const uint8_t* /*data*/, size_t /*size*/) {}
  // The same for a folder that is never in memory whole, for an encoder
  // that reads ahead (ReadAhead() above 0): BeginStream gives the folder's
  // size, and before each EncodeBlock SeeAhead gives the folder's bytes
  // from `offset`, that block's first byte (where its `data` then points),
  // through at least ReadAhead() bytes past the block's end or to the
  // folder's end, valid until the next SeeAhead.  The blocks are then the
  // same bytes as with BeginFolder.
  virtual size_t ReadAhead() const { return 0; }
  virtual void BeginStream(uint64_t /*size*/) {}
  virtual void SeeAhead(const uint8_t* /*data*/, uint64_t /*offset*/, size_t /*size*/) {}
  // Largest uncompressed size a folder of this method should hold before the
  // writer starts a new one (0: no limit).
  virtual uint64_t MaxFolderBytes() const { return 0; }
  // For an encoder whose every block depends only on the folder's bytes up
  // to the block's end, at most this many of them before the block: such an
  // encoder also encodes any run of a folder's blocks, in order, when
  // BeginFolder gives it the folder's bytes from the start of the folder, or
  // from at least this many bytes before the run's first block, to the end
  // of the run.  The writer then encodes a folder in runs, on several
  // threads, with the same bytes as a result.  kCarriesState (the default):
  // an encoder whose blocks depend on the blocks it encoded before them.
  static constexpr size_t kCarriesState = SIZE_MAX;
  virtual size_t BlockHistory() const { return kCarriesState; }
};

// Makes the encoder for `method` (throws for an unsupported method).
std::unique_ptr<BlockEncoder> MakeBlockEncoder(const Method& method);

// Where the bytes of a file that is not in memory come from.  They are read
// in pieces while its folder is encoded, in any order, perhaps more than
// once, and on several threads at once.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // Puts the file's bytes [offset, offset + size) into `out`; throws when
  // it cannot (the exception leaves WriteCabinets as it is).
  virtual void Read(uint64_t offset, uint8_t* out, size_t size) const = 0;
};

struct FileEntry {
  std::string name;  // as stored: backslashes separate directories
  std::vector<uint8_t> data;
  uint16_t date = 0x5A21;   // MS-DOS date (2025-01-01)
  uint16_t time = 0x6000;   // MS-DOS time (12:00:00)
  uint16_t attribs = 0x20;  // archive
  // When set, the file's bytes are read from here and it has `size` of
  // them (`data` is not used).
  std::shared_ptr<const FileSource> source = nullptr;
  uint64_t size = 0;

  uint64_t Size() const { return source ? size : data.size(); }
};

struct FolderEntry {
  Method method;
  std::vector<FileEntry> files;
  std::vector<uint8_t> reserve;  // per-folder reserve bytes (padded/cut to folderReserveSize)
};

struct CabinetOptions {
  uint16_t setID = 0x1234;
  // Reserve areas; reserve fields are written when any of the three sizes is
  // non-zero or `forceReserveField` is set.
  std::vector<uint8_t> headerReserve;
  uint8_t folderReserveSize = 0;
  uint8_t dataReserveSize = 0;
  // The reserve bytes of every data block (padded with zeros or cut to
  // dataReserveSize).
  std::vector<uint8_t> dataReserve;
  bool forceReserveField = false;
  // Block checksums (csum 0 when false).
  bool checksums = true;
  // Cabinet sets: when non-zero, no cabinet of the set exceeds this many
  // bytes (data blocks are split across cabinets as needed).
  uint32_t maxCabinetSize = 0;
  // Names of the cabinets of a set: "%d" in the pattern is replaced by the
  // cabinet's 1-based number ("disk%d.cab" -> "disk1.cab", "disk2.cab") and
  // "%%" by "%".  A set of more than one cabinet needs "%d" in the pattern.
  // How a set is laid out:
  //  - a folder that does not fit continues as the first folder of the next
  //    cabinet; its last data block there may be split (first piece cbUncomp
  //    0, second piece the next cabinet's first block with the whole
  //    cbUncomp).  A block larger than a cabinet's room is cut over as many
  //    cabinets as it takes: each cabinet in between holds only a piece of it
  //    with cbUncomp 0, and lists the files that block touches;
  //  - every cabinet lists every file whose data lies in a block of which the
  //    cabinet holds a piece; in the earlier cabinet such a file is marked
  //    continued-to-next (0xFFFE), in the later continued-from-previous
  //    (0xFFFD), both (0xFFFF) in a cabinet in between;
  //  - a folder continued from the previous cabinet holds only the rest of
  //    the files listed 0xFFFE there (readers take every entry of such a
  //    folder for one of them): the folder ends with the last of them, and
  //    the files after it start a new folder (same method, fresh state), so
  //    every file is listed as beginning in exactly one cabinet.  In a set,
  //    folders are also ended at file boundaries once they hold 4 times
  //    maxCabinetSize (at least 256 KiB), which bounds the work of encoding
  //    a folder again when a boundary ends it;
  //  - a folder continues into the next cabinet only where a listed file
  //    leads a reader there (a file crosses the boundary, or a block is split
  //    there); where a cabinet fills up at a file boundary inside a folder,
  //    the writer ends the folder there and starts a new one (same method,
  //    fresh compression state) in the next cabinet.
  std::string cabinetNamePattern = "part%d.cab";
  std::string diskNamePattern = "Disk %d";
  // When the output is one cabinet (no size limit, or everything fits under
  // it): previous and next names to record in the header (empty cabinet
  // name: none).  Not used in a set of two or more.
  std::string prevCabinet, prevDisk, nextCabinet, nextDisk;
  // When set, called after each data block is encoded with the block's
  // uncompressed size, to show progress (a folder that a set boundary cuts
  // is encoded again, so the sum may exceed the input); with runTasks, on
  // the threads the tasks run on.  The output does not depend on it.
  std::function<void(uint64_t)> progress;
  // When set, the writer hands it the encoding of the folders as independent
  // tasks, to run in any order and on any threads; it returns when all have
  // run, and passes on what a task throws.  The writer itself starts no
  // thread, and the output is the same bytes as without it.
  std::function<void(std::vector<std::function<void()>>& tasks)> runTasks;
  // When set, called once with a warning about the set as written: when a
  // data block spans more than two cabinets (some readers cannot follow it).
  std::function<void(const std::string&)> warning;
  // Encoded blocks wait to be written in memory, up to `heldInMemory` bytes
  // in all; the rest wait in a temporary file made (and removed) in
  // `spillDirectory` (empty: the system's directory for temporary files).
  // A lone cabinet's blocks are written as soon as the blocks before them
  // are, so they wait only for the encoding of earlier ones; a set's blocks
  // all wait for the layout.
  size_t heldInMemory = size_t{8} << 20;
  std::string spillDirectory;
};

// Input a limit of the format refuses, found from the sizes before a byte
// of any file is read.
struct LimitError : std::invalid_argument {
  enum Limit {
    FileSize,      // a file of 4 GiB or more (cbFile, uoffFolderStart)
    MethodFolder,  // a file larger than the method's encoder takes in a folder
    FolderSize,    // a folder's files reach 4 GiB (uoffFolderStart)
    FolderBlocks,  // a lone cabinet's folder needs more than 65535 data blocks
    Files,         // a lone cabinet lists more than 65535 files
    Folders,       // a lone cabinet has more than 65533 folders
  };
  LimitError(Limit which, std::string fileName, const std::string& what)
      : std::invalid_argument(what), limit(which), file(std::move(fileName)) {}
  Limit limit;
  std::string file;  // FileSize, MethodFolder, and FolderBlocks of a folder of one file
};

// Where WriteCabinets puts cabinets as it makes them: one after the other,
// each begun, written from its start, and ended; Patch goes back over
// bytes of the cabinet being written (offsets and sizes known only once
// its data is).  Nothing else is called between a Begin and its End.
class CabinetSink {
 public:
  virtual ~CabinetSink() = default;
  virtual void Begin(const std::string& name) = 0;
  virtual void Write(const uint8_t* data, size_t size) = 0;
  virtual void Patch(uint64_t offset, const uint8_t* data, size_t size) = 0;
  virtual void End() = 0;
};

struct CabinetImage {
  std::string name;            // file name within a set (for a single cabinet: pattern's #1)
  std::vector<uint8_t> bytes;  // the complete cabinet
};

// Writes the folders as one cabinet, or as a set when maxCabinetSize is set
// and the data does not fit in one.  Throws std::invalid_argument on bad input
// (an empty folder list is fine: a cabinet without folders or files).
std::vector<CabinetImage> WriteCabinets(const std::vector<FolderEntry>& folders,
                                        const CabinetOptions& options);

// The same cabinets, handed to `sink`.  A lone cabinet (no maxCabinetSize)
// is written while its folders are encoded; a set, once all are.  The
// limits of LimitError (Files, Folders and FolderBlocks: of a lone cabinet)
// are checked before anything is read or written.
void WriteCabinets(const std::vector<FolderEntry>& folders, const CabinetOptions& options,
                   CabinetSink& sink);

// Convenience: one folder, one cabinet (options.maxCabinetSize is ignored).
std::vector<uint8_t> WriteSingleCabinet(const std::vector<FileEntry>& files, const Method& method,
                                        const CabinetOptions& options = {});

// The name of cabinet `number` (1-based) of a set: `pattern` with "%d"
// replaced by the number and "%%" by "%".
std::string FormatSetName(const std::string& pattern, int number);

// The CFDATA checksum rule: XOR of the bytes taken as 4-byte little-endian
// words, then the 1 to 3 bytes left over taken in the other order, starting
// from `seed`.
uint32_t Checksum(const uint8_t* data, size_t size, uint32_t seed);

// The csum field of a CFDATA block (or piece): the checksum of its data, then
// continued over cbData, cbUncomp and the reserve bytes in file order.
uint32_t DataBlockCsum(uint16_t cbData, uint16_t cbUncomp, const uint8_t* reserve,
                       size_t reserveSize, const uint8_t* data);

}  // namespace cabwriter

#endif  // ORBIVANE_WRITER_CAB_WRITER_H_
