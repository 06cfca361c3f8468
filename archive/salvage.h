// salvage.h: what orbicab keeps of a file that cannot be decoded whole
// (`-f`): the bytes decoded before the damage stay, under the file's name,
// completed through its own sink.
#ifndef ORBIVANE_ARCHIVE_SALVAGE_H_
#define ORBIVANE_ARCHIVE_SALVAGE_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "archive/cabinet_io.h"

namespace orbicab {

// What became of the file whose sink was wrapped, when the decoder gave it
// up part way.
struct SalvageNote {
  bool kept = false;         // the prefix was completed and stays
  uint64_t written = 0;      // bytes the decoder handed over
  bool badChecksum = false;  // some of them came from a block with a wrong checksum
  std::string problem;       // why completing the prefix failed, when it did
};

// Wraps `inner` so that a file the decoder gives up (the sink is abandoned)
// is completed with what it got, stamped with `date`, `time`, `attribs`, and
// noted in `note`.  `blockBad` tells at each write whether the block being
// written from failed its checksum.  A file that got no byte is abandoned as
// usual.  `note` and `blockBad` must outlive the sink.
std::unique_ptr<Sink> MakeSalvageSink(std::unique_ptr<Sink> inner, uint16_t date, uint16_t time,
                                      uint16_t attribs, SalvageNote* note, const bool* blockBad);

// The block hook of -f: keeps `*blockBad` (the CopyContext's) saying whether
// the block just read failed its checksum.  For CabDecoderCopy with
// CAB_COPY_SALVAGE, with the CopyContext as its user context.
int32_t SalvageBlockHook(CabBlockHookInfo* info);

}  // namespace orbicab

#endif  // ORBIVANE_ARCHIVE_SALVAGE_H_
