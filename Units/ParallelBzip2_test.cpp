/*
 * Checks ParallelBzip2 against plain libbz2: inputs are compressed here, some are then cut or
 * damaged, and both decoders must agree on the finished streams, the place of a failure and
 * whether the input ran out. Each side's result is reduced to an Outcome, so one comparison covers
 * them all. Two further tests question the decoder directly, about a tail that may go on and about
 * a stream's length before its end has arrived.
 */
#include "Units/ParallelBzip2.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::string compress(const std::string& data, int level) {
  // The margin of 1% plus 600 bytes also holds data that does not shrink, and gives an empty input
  // 600 bytes. The call then sets len to the size really used.
  unsigned len = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  std::string out(len, '\0');
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                                     static_cast<unsigned>(data.size()), level, 0, 0),
            BZ_OK);
  out.resize(len);
  return out;
}

// Text-like bytes that differ with the seed, so blocks end at varying bit offsets.
std::string varied(size_t n, unsigned seed) {
  // No standard distribution is used: its results may differ between libraries, while mt19937's do
  // not, and the bit offsets checked below depend on these exact bytes.
  std::mt19937 rng(seed);
  static const char* words[] = {"stone ", "river ", "launcher ", "e", "\n", "0x1F ",   "map",
                                "  ",     "zz",     "quiet ",    "Q", "12", "archive "};
  std::string s;
  while (s.size() < n) {
    s += words[rng() % (sizeof words / sizeof *words)];
    if (rng() % 7 == 0) s += static_cast<char>(rng() & 0xFF);
  }
  s.resize(n);
  return s;
}

// What a decoder made of a run of streams: each complete stream's output, and how it ended.
struct Outcome {
  // Output of a stream that failed or was cut is left out, so the decoders may get differently far
  // into it and still compare equal.
  std::vector<std::string> streams;
  int failedAt = -1;        // the stream that failed, -1 when none did
  bool incomplete = false;  // the input ended inside a stream
  bool operator==(const Outcome& o) const {
    return streams == o.streams && failedAt == o.failedAt && incomplete == o.incomplete;
  }
};

// libbz2 alone, one stream after the other, as the launcher always decoded them.
Outcome decodeSingle(const std::string& in) {
  Outcome r;
  size_t pos = 0;
  while (pos < in.size()) {
    bz_stream st{};
    BZ2_bzDecompressInit(&st, 0, 0);
    st.next_in = const_cast<char*>(in.data() + pos);
    st.avail_in = static_cast<unsigned>(in.size() - pos);
    std::string out;
    char buf[65536];
    int rc = BZ_OK;
    // Input may be used up while libbz2 still holds output, so a full buffer calls for another
    // round. BZ_OK with no input left and room in the buffer means the stream was cut.
    while (rc == BZ_OK && (st.avail_in > 0 || st.avail_out == 0)) {
      st.next_out = buf;
      st.avail_out = sizeof buf;
      rc = BZ2_bzDecompress(&st);
      out.append(buf, sizeof buf - st.avail_out);
    }
    pos = in.size() - st.avail_in;
    BZ2_bzDecompressEnd(&st);
    if (rc == BZ_STREAM_END) {
      r.streams.push_back(out);
    } else if (rc == BZ_OK) {
      r.incomplete = true;
    } else {
      r.failedAt = static_cast<int>(r.streams.size());
      return r;
    }
  }
  return r;
}

Outcome decodeParallel(const std::string& in, size_t chunk,
                       std::vector<int64_t>* starts = nullptr) {
  ParallelBzip2 dec;
  Outcome r;
  std::string current;
  std::vector<int64_t> streamStarts;
  auto take = [&](bool wait) {
    ParallelBzip2::Piece p;
    while (dec.next(p, wait)) {
      if (p.kind == ParallelBzip2::Piece::Data) {
        current.append(p.data, p.size);
      } else if (p.kind == ParallelBzip2::Piece::StreamEnd) {
        r.streams.push_back(current);
        streamStarts.push_back(p.streamStart);
        current.clear();
      } else {
        // The count of finished streams is the index of the failed one, as in decodeSingle: text
        // after two good streams gives 2.
        r.failedAt = static_cast<int>(r.streams.size());
        return;
      }
    }
  };
  for (size_t at = 0; at < in.size(); at += chunk) {
    // The same order as DecodeSink::parallelWrite: push, take what is ready, and wait only while
    // the decoder is backlogged.
    dec.push(in.data() + at, std::min(chunk, in.size() - at));
    take(false);
    while (dec.backlogged() && !dec.failed()) take(true);
  }
  take(true);
  // A failure excludes incomplete, because decodeSingle returns at a failure and so never reports
  // both.
  if (r.failedAt < 0 && !dec.idle()) r.incomplete = true;
  if (starts) *starts = streamStarts;
  return r;
}

// Bit offsets (mod 8) of every block mark after the first of each stream.
std::set<int> blockOffsets(const std::string& in) {
  std::set<int> offsets;
  uint64_t window = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    for (int b = 7; b >= 0; --b) {
      window = (window << 1) | ((static_cast<unsigned char>(in[i]) >> b) & 1);
      if ((window & 0xFFFFFFFFFFFFull) == 0x314159265359ull) {
        // The window's last bit is bit i * 8 + (7 - b) of the input, and the 48-bit mark began 47
        // bits earlier. After a 4-byte stream header the mark ends at i = 9, b = 0: 72 + 7 - 47 =
        // 32, which is offset 0.
        const int64_t start = static_cast<int64_t>(i) * 8 + (7 - b) - 47;
        offsets.insert(static_cast<int>(start % 8));
      }
    }
  }
  return offsets;
}

struct Case {
  const char* name;
  std::function<std::string()> make;
};

std::string damagedIn(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x10);
  return s;
}

TEST(ParallelBzip2, YieldsWhatLibbz2AloneYieldsForEveryKindOfStream) {
  const std::string big = compress(varied(3000000, 1), 1);  // ~30 blocks of 100 kB
  const std::vector<Case> cases = {
      {"many blocks", [&] { return big; }},
      {"one block", [] { return compress(varied(50000, 2), 9); }},
      {"empty stream", [] { return compress("", 9); }},
      {"damaged block", [&] { return damagedIn(big, big.size() / 2); }},
      {"damaged first block", [&] { return damagedIn(big, 200); }},
      {"cut inside a block", [&] { return big.substr(0, big.size() / 3); }},
      {"cut inside the end mark", [&] { return big.substr(0, big.size() - 5); }},
      {"several streams",
       [] {
         std::string s;
         // Sizes run from 1000 to 39883 bytes, below even level 1's 100 kB block, so each stream
         // is a single block and the levels go through 1 to 9.
         for (unsigned i = 0; i < 40; ++i) s += compress(varied(1000 + 997 * i, 10 + i), 1 + i % 9);
         return s;
       }},
      {"a text after two streams",
       [] { return compress("a", 9) + compress("bb", 9) + "Missing file data\\x.dat"; }},
      {"zeros beyond a worker's buffer", [] { return compress(std::string(5000000, '\0'), 1); }},
      {"zeros then text",
       [] {
         // bzip2 first packs a run of up to 255 equal bytes into 5, so these zeros take about
         // 58825 bytes and share their 100 kB block with the start of the text.
         return compress(std::string(3000000, '\0') + varied(300000, 7), 1) + compress("tail", 5);
       }},
      {"damaged zero block",
       [] {
         const std::string s = compress(std::string(5000000, '\0'), 1);
         return damagedIn(s, s.size() - 30);
       }},
  };
  for (const Case& c : cases) {
    const std::string in = c.make();
    const Outcome expected = decodeSingle(in);
    for (size_t chunk : {size_t{16384}, size_t{1000003}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      const Outcome got = decodeParallel(in, chunk);
      // The separate checks show what differs; the last one also compares the bytes, but would
      // only print false.
      EXPECT_EQ(got.streams.size(), expected.streams.size());
      EXPECT_EQ(got.failedAt, expected.failedAt);
      EXPECT_EQ(got.incomplete, expected.incomplete);
      EXPECT_TRUE(got == expected);
    }
  }
}

TEST(ParallelBzip2, BlocksStartingAtEveryBitOffsetDecodeAlike) {
  std::string in;
  for (unsigned seed = 0; seed < 8; ++seed) in += compress(varied(330000 + seed * 7919, seed), 1);
  // Guards the test data: if varied or the sizes change and an offset is lost, this fails instead
  // of the test silently covering less.
  EXPECT_EQ(blockOffsets(in).size(), 8u);  // a block starts at each of the 8 bit offsets
  std::vector<int64_t> starts;
  const Outcome got = decodeParallel(in, 16384, &starts);
  EXPECT_TRUE(got == decodeSingle(in));
  ASSERT_EQ(got.streams.size(), 8u);
  EXPECT_EQ(starts[0], 0);
}

// A stream that ends early waits for the rest; a damaged end mark looks the same to the mark
// finder, but libbz2 refuses the bits after the last block.
TEST(ParallelBzip2, TellsAStreamCutShortFromADamagedEnd) {
  const std::string big = compress(varied(600000, 3), 1);  // ~6 blocks
  // A stream ends with a 6-byte mark, a 4-byte CRC and up to 7 padding bits. Dropping 3 bytes thus
  // cuts the CRC, the byte 8 from the end lies in the mark, and the byte 2 from the end in the
  // CRC.
  const struct {
    const char* name;
    std::string in;
    bool mayContinue;
  } cases[] = {
      {"cut inside a middle block", big.substr(0, big.size() / 2), true},
      {"cut inside the last block", big.substr(0, big.size() - 2000), true},
      {"cut inside the end mark's CRC", big.substr(0, big.size() - 3), true},
      {"end mark damaged", damagedIn(big, big.size() - 8), false},
      {"stream CRC damaged", damagedIn(big, big.size() - 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParallelBzip2 d(2);
    d.push(c.in.data(), c.in.size());
    ParallelBzip2::Piece piece;
    while (d.next(piece, true) && piece.kind != ParallelBzip2::Piece::Failed) {
    }
    // DecodeSink asks this before it keeps a cut stream waiting for the rest by Range; on false it
    // falls back to the single decoder.
    EXPECT_EQ(d.tailMayContinue(), c.mayContinue);
  }
}

TEST(ParallelBzip2, AMarkInsideCodedDataEndsInTheSameFailureOrResult) {
  // The block mark planted into the coded bits of a stream: the split it causes must not pass.
  std::string in = compress(varied(400000, 3), 1);
  const char mark[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  std::memcpy(in.data() + in.size() / 2, mark, sizeof mark);
  const Outcome got = decodeParallel(in, 16384);
  EXPECT_TRUE(got == decodeSingle(in));
  // Without this the test would also pass if the planted bytes did no harm and both decoders
  // finished the stream.
  EXPECT_EQ(got.failedAt, 0);
}

TEST(ParallelBzip2, KnowsAStreamIsLongerThanAListSaysBeforeItEnds) {
  const std::string in = compress(varied(2000000, 4), 9);
  ParallelBzip2 dec;
  dec.push(in.data(), in.size() / 2);
  EXPECT_TRUE(dec.streamLongerThan(0, static_cast<int64_t>(in.size()) / 4));
  // Only half the bytes are in, which proves a length above a quarter but not above the whole.
  // Once all are in, the exact size is still not longer, while one byte less is.
  EXPECT_FALSE(dec.streamLongerThan(0, static_cast<int64_t>(in.size())));
  dec.push(in.data() + in.size() / 2, in.size() - in.size() / 2);
  EXPECT_FALSE(dec.streamLongerThan(0, static_cast<int64_t>(in.size())));
  EXPECT_TRUE(dec.streamLongerThan(0, static_cast<int64_t>(in.size()) - 1));
}

}  // namespace
