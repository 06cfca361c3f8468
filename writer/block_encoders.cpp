// block_encoders.cpp: compression methods by name and kind.
//
// Method::Parse and Method::TypeCompress, and MakeBlockEncoder, which picks
// the encoder of a method.  Host code: unknown or unsupported methods throw
// std::invalid_argument.
#include <stdexcept>
#include <string>

#include "cab/format.h"
#include "writer/block_encoders.h"
#include "writer/lzx_encoder.h"
#include "writer/quantum_encoder.h"

namespace cabwriter {
namespace {

// Parses the decimal number after "name:", whole text or nothing.
int ParseNumber(const std::string& text, size_t from) {
  // One to three characters must follow the prefix, so "lzx:" alone fails here, and the result
  // can't pass 999 or overflow the int.
  if (from >= text.size() || text.size() - from > 3) {
    throw std::invalid_argument("bad compression method '" + text + "'");
  }
  int n = 0;
  for (size_t i = from; i < text.size(); ++i) {
    // Signs and spaces are refused too, so the result is never negative; leading zeros pass, and
    // "lzx:015" gives 15.
    if (text[i] < '0' || text[i] > '9') {
      throw std::invalid_argument("bad compression method '" + text + "'");
    }
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// Both bounds are inclusive. Every kind but Quantum is held to the LZX range, so call this only
// for the two kinds that have a window.
void CheckWindow(const Method& m) {
  int lo = m.kind == Method::Quantum ? cabfmt::kQuantumMinWindowBits : cabfmt::kLzxMinWindowBits;
  int hi = m.kind == Method::Quantum ? cabfmt::kQuantumMaxWindowBits : cabfmt::kLzxMaxWindowBits;
  if (m.windowBits < lo || m.windowBits > hi) {
    throw std::invalid_argument(std::string(m.kind == Method::Quantum ? "Quantum" : "LZX") +
                                " window bits " + std::to_string(m.windowBits) + " not in " +
                                std::to_string(lo) + ".." + std::to_string(hi));
  }
}

}  // namespace

uint16_t Method::TypeCompress() const {
  switch (kind) {
    case None:
      return cabfmt::kCompressNone;
    case Mszip:
      return cabfmt::kCompressMszip;
    case Quantum:
    case Lzx:
      // A Method can be filled in without Parse, so the window is checked again before it is
      // packed into the type code.
      CheckWindow(*this);
      return cabfmt::MakeTypeCompress(kind, static_cast<uint16_t>(windowBits));
  }
  throw std::invalid_argument("unknown compression kind " + std::to_string(kind));
}

Method Method::Parse(const std::string& text) {
  Method m;
  if (text == "none") return m;
  if (text == "mszip") {
    m.kind = Mszip;
    return m;
  }
  // rfind with position 0 matches only at the start of the text, which makes it a prefix test.
  if (text.rfind("mszip:", 0) == 0) {
    m.kind = Mszip;
    m.level = ParseNumber(text, 6);
    // ParseNumber lets up to three digits through, so "mszip:10" gets as far as this check and is
    // refused here.
    if (m.level > 9) throw std::invalid_argument("MSZIP level not 0 to 9 in '" + text + "'");
    return m;
  }
  if (text.rfind("quantum:", 0) == 0) {
    m.kind = Quantum;
    m.windowBits = ParseNumber(text, 8);
    CheckWindow(m);
    return m;
  }
  if (text.rfind("lzx:", 0) == 0) {
    m.kind = Lzx;
    m.windowBits = ParseNumber(text, 4);
    CheckWindow(m);
    return m;
  }
  throw std::invalid_argument("unknown compression method '" + text +
                              "' (none, mszip, mszip:L, quantum:N, lzx:N)");
}

// Each call makes a new encoder owned by the caller; the cabinet writer relies on this to give
// every run of blocks its own.
std::unique_ptr<BlockEncoder> MakeBlockEncoder(const Method& method) {
  switch (method.kind) {
    case Method::None:
      return MakeStoredEncoder();
    case Method::Mszip:
      return MakeMszipEncoder(method.level, method.independentBlocks);
    case Method::Quantum:
      CheckWindow(method);
      return MakeQuantumEncoder(method.windowBits);
    case Method::Lzx:
      CheckWindow(method);
      return MakeLzxEncoder(method.windowBits);
  }
  // Reached only when kind holds a value outside the four enumerators.
  throw std::invalid_argument("unknown compression kind " + std::to_string(method.kind));
}

}  // namespace cabwriter
