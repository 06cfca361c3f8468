// bench_data.h: data and helpers shared by the extraction benchmarks.
//
// Every method's benchmark measures the same ~50 MB of mixed data (shared
// libraries, headers, text), extracts cabinets from memory through the
// public decoder API, and can walk a cabinet's data blocks to feed a
// reference decoder the very blocks the engine decodes.  Host code; it reads
// the system's files once per process and touches nothing else.
#ifndef ORBIVANE_BENCH_BENCH_DATA_H_
#define ORBIVANE_BENCH_BENCH_DATA_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

// 50 MiB (less only when the system has fewer such files) of: shared
// libraries from /usr/lib/x86_64-linux-gnu (20 MiB), headers from
// /usr/include (20 MiB), text files from /usr/share (the rest), each group
// in sorted path order.  Built on first use, then the same bytes for the
// life of the process.
const std::vector<uint8_t>& BenchMixedData();

// Extracts every file of the single cabinet `image` through CabDecoderCopy,
// with memory-backed callbacks, into `sink` (cleared first; its capacity is
// kept from call to call).  Returns the number of bytes extracted, or -1 when
// the decoder failed.
int64_t BenchExtractCabinet(const std::vector<uint8_t>& image, std::vector<uint8_t>* sink);

// One CFDATA block of a cabinet.
struct BenchDataBlock {
  const uint8_t* data;  // cbData compressed bytes
  uint32_t cbData;
  uint32_t cbUncomp;
  uint16_t typeCompress;  // of its folder
  bool folderStart;       // first block of its folder
};

// The data blocks of every folder of the single cabinet `image`, in order.
// Empty when the image is not a cabinet this walk understands.
std::vector<BenchDataBlock> BenchCabinetBlocks(const std::vector<uint8_t>& image);

#endif  // ORBIVANE_BENCH_BENCH_DATA_H_
