// What a file transfer's reply may bring: its status and Content-Range judged against the request
// before a byte of its body is taken, and the GET's object bounded by its listed size.
#include "Units/HttpTransfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ReplyCase {
  const char* what;
  bool batch;
  int64_t from;  // Range start asked for; 0: the whole object
  std::vector<std::string> headers;
  std::string body;
  ReplyVerdict verdict;
  long status;  // as the transfer keeps it
};

const std::string kStream = "BZh91AY&SY";

TEST(HttpTransfer, JudgesTheReplyByItsStatusAndRangeBeforeTakingItsBody) {
  const ReplyCase cases[] = {
      {"a whole GET", false, 0, {"HTTP/1.1 200 OK"}, kStream, ReplyVerdict::Take, 200},
      {"a GET's 404 page", false, 0, {"HTTP/1.1 404 Not Found"}, "gone", ReplyVerdict::Refuse, 404},
      {"a GET's 503 page", false, 0, {"HTTP/1.1 503 Busy"}, "busy", ReplyVerdict::Refuse, 503},
      {"a batch's 404 carries the script's texts",
       true,
       0,
       {"HTTP/1.1 404 Missing"},
       "Missing x",
       ReplyVerdict::Take,
       404},
      {"a batch's 500", true, 0, {"HTTP/1.1 500 Error"}, "oops", ReplyVerdict::Refuse, 500},
      {"the rest from where it was asked",
       false,
       100,
       {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-199/200"},
       "x",
       ReplyVerdict::Take,
       206},
      {"the rest past 4 GiB (a 32-bit build counts it in 64 bits)",
       false,
       (int64_t{5} << 30) + 7,
       {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 5368709127-6442450943/6442450944"},
       "x",
       ReplyVerdict::Take,
       206},
      {"a part that starts 4 GiB off",
       false,
       (int64_t{5} << 30) + 7,
       {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 1073741831-6442450943/6442450944"},
       "x",
       ReplyVerdict::Refuse,
       206},
      {"a header name in any case",
       false,
       100,
       {"HTTP/1.1 206 Partial Content", "content-RANGE:   bytes 100-199/200"},
       "x",
       ReplyVerdict::Take,
       206},
      {"a part that starts elsewhere (a stale cache)",
       false,
       100,
       {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-199/200"},
       "x",
       ReplyVerdict::Refuse,
       206},
      {"a part without its range",
       false,
       100,
       {"HTTP/1.1 206 Partial Content"},
       "x",
       ReplyVerdict::Refuse,
       206},
      {"the range past the server's copy",
       false,
       100,
       {"HTTP/1.1 416 Range Not Satisfiable"},
       "",
       ReplyVerdict::Refuse,
       416},
      {"the whole file again",
       false,
       100,
       {"HTTP/1.1 200 OK"},
       kStream,
       ReplyVerdict::WholeAgain,
       200},
      {"a portal's page in place of the rest",
       false,
       100,
       {"HTTP/1.1 200 OK"},
       "<html>",
       ReplyVerdict::Refuse,
       200},
      {"the range of an earlier reply does not carry over a redirect",
       false,
       100,
       {"HTTP/1.1 302 Found", "Content-Range: bytes 100-199/200", "HTTP/1.1 206 Partial Content"},
       "x",
       ReplyVerdict::Refuse,
       206},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    HttpTransfer t(TransferLimits{}, {});
    t.batchRequest = c.batch;
    t.requestedFrom = c.from;
    t.beginReply(nullptr);
    for (const std::string& h : c.headers) t.takeHeaderLine(h + "\r\n");
    EXPECT_EQ(t.judgeReply(c.body.data(), c.body.size()), c.verdict);
    EXPECT_EQ(t.replyStatus(), c.status);
    const bool refused = c.verdict == ReplyVerdict::Refuse;
    EXPECT_EQ(t.failure, refused ? TransferFailure::BadStatus : TransferFailure::None);
    EXPECT_EQ(t.lastReplyText, refused ? c.body : "");
    // Asked again from the first byte once the server sends the whole file.
    EXPECT_EQ(t.requestedFrom, c.verdict == ReplyVerdict::WholeAgain ? 0 : c.from);
    // Judged once: the rest of the body follows the first bytes' verdict.
    EXPECT_EQ(t.judgeReply("zz", 2), ReplyVerdict::Take);
  }
}

TEST(HttpTransfer, AGetsReplyStopsAtItsObjectsListedSizeCountedFromTheRangeStart) {
  HttpTransfer t(TransferLimits{}, {});
  t.replyLimit = {"big.pak", 1000};
  t.requestedFrom = 600;
  t.beginReply(nullptr);
  EXPECT_TRUE(t.withinReplyLimit(300));
  EXPECT_TRUE(t.withinReplyLimit(100));  // exactly the listed size
  EXPECT_FALSE(t.withinReplyLimit(1));
  EXPECT_EQ(t.replyBytes(), 401);

  // Past 4 GiB, as a 32-bit build meets a large file resumed near its end.
  t.replyLimit = {"huge.pak", (int64_t{6} << 30) + 100};
  t.requestedFrom = (int64_t{6} << 30) - 100;
  t.beginReply(nullptr);
  EXPECT_TRUE(t.withinReplyLimit(200));
  EXPECT_FALSE(t.withinReplyLimit(1));

  t.replyLimit = {};  // a batch: many objects, no one bound
  t.requestedFrom = 0;
  t.beginReply(nullptr);
  EXPECT_TRUE(t.withinReplyLimit(size_t{1} << 30));
}

}  // namespace
