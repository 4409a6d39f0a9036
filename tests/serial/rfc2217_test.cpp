// The Telnet and com port codec on byte tables: what a server may send, split
// anywhere, and what the client puts on the wire; then the network port
// itself against a server played by the test.
#include "serial/devices/rfc2217.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "serial/devices/telnet.h"
#include "serial/serial.h"

namespace quolan::telnet {
namespace {

using Bytes = std::string;

// Takes ints so that a table can mix characters, Telnet constants and bytes such as 0 and 0xFF.
// Counting comes from the list, so a zero byte does not end the string as it would in a literal.
Bytes b(std::initializer_list<int> v) {
  Bytes s;
  for (int x : v) s.push_back(static_cast<char>(x));
  return s;
}

// What one run of decode() gave: data, the answers owed, the notices.
struct Result {
  // Result gathers across calls: feed() appends to all three fields, so an input given in pieces
  // ends with the same totals as one given whole. Each event is a (command, value) pair.
  Bytes data;
  Bytes replies;
  std::vector<std::pair<int, uint32_t>> events;
  bool operator==(const Result&) const = default;
};
// Results hold control bytes and zeros; gtest finds this overload and prints them escaped when a
// comparison fails.
void PrintTo(const Result& r, std::ostream* os) {
  *os << "{data " << ::testing::PrintToString(r.data) << ", replies "
      << ::testing::PrintToString(r.replies) << ", events " << ::testing::PrintToString(r.events)
      << "}";
}

// The bytes are copied before consume() gives them up, and exactly as many are consumed as were
// copied. A second call therefore returns just what was queued in between.
Bytes drain(Codec& c) {
  Bytes out(reinterpret_cast<const char*>(c.pending()), c.pendingsize());
  c.consume(out.size());
  return out;
}

// Returns void and fills a Result passed in, because gtest's ASSERT macros can only be used in a
// function returning void.
void feed(Codec& c, const Bytes& in, Result& r) {
  // One byte more than the input, so an empty piece still has a real buffer; the split test feeds
  // such pieces.
  std::vector<uint8_t> data(in.size() + 1);
  size_t n = c.decode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), data.data());
  // Decoding may shrink its input but not grow it. The output buffer is sized on that rule, so a
  // longer result would mean an overrun.
  ASSERT_LE(n, in.size());
  r.data.append(reinterpret_cast<const char*>(data.data()), n);
  r.replies += drain(c);
  for (auto& e : c.takeevents()) r.events.push_back({e.command, e.value});
}

// Starts from an empty Result, so what it returns belongs to this input alone, while the codec
// keeps its option state and any half-read command from earlier calls.
Result decodeall(Codec& c, const Bytes& in) {
  Result r;
  feed(c, in, r);
  return r;
}

// The server's answers to the client's offers: everything accepted.
const Bytes kAccept = b({kIAC, kDO, kBinary, kIAC, kWILL, kBinary, kIAC, kDO, kSGA, kIAC, kWILL,
                         kSGA, kIAC, kDO, kComPort});

// A client that made its offers and had them all accepted.
Codec negotiated() {
  // The offers are drained before the answers go in, so a test that starts from here sees only
  // output it caused itself. Accepting an offer calls for no reply, which the check on replies
  // confirms.
  Codec c;
  c.start();
  drain(c);
  Result r = decodeall(c, kAccept);
  EXPECT_EQ(r.replies, "");
  return c;
}

TEST(TelnetCodec, OffersBinarySgaAndComPort) {
  Codec c;
  c.start();
  // WILL offers what the client does itself, DO asks the same of the server. Com port control is
  // offered one way only, so five commands go out, not six.
  EXPECT_EQ(drain(c), b({kIAC, kWILL, kBinary, kIAC, kWILL, kSGA, kIAC, kWILL, kComPort, kIAC, kDO,
                         kBinary, kIAC, kDO, kSGA}));
  // An offer alone does not switch com port control on; the server's DO does.
  EXPECT_FALSE(c.comport());
  decodeall(c, kAccept);
  EXPECT_TRUE(c.comport());
  EXPECT_EQ(c.us(kBinary), OptionState::yes);
  EXPECT_EQ(c.him(kBinary), OptionState::yes);
  EXPECT_EQ(c.him(kSGA), OptionState::yes);
}

TEST(TelnetCodec, DataBytesComeThroughWithIacUndoubled) {
  struct Case {
    Bytes in;
    Bytes data;
  } cases[] = {
      {"hello", "hello"},
      {b({kIAC, kIAC}), b({0xFF})},
      {b({'a', kIAC, kIAC, kIAC, kIAC, 'b'}), b({'a', 0xFF, 0xFF, 'b'})},
      {b({0, 1, 0xFE, kIAC, kIAC, 0xFD, '\r', 0}), b({0, 1, 0xFE, 0xFF, 0xFD, '\r', 0})},
      // Commands that carry nothing for a serial line vanish, data around them stays.
      {b({'x', kIAC, kNOP, 'y', kIAC, kSE, 'z', kIAC, 249, kIAC, 242, '!'}), "xyz!"},
      // A subnegotiation for an option nobody agreed on is read and dropped.
      {b({'a', kIAC, kSB, 24, 1, 2, kIAC, kIAC, 3, kIAC, kSE, 'b'}), "ab"},
  };
  // A new codec for each row, so that no row depends on what the one before left behind. Both
  // sides have agreed on BINARY here, which is why the NUL after a CR stays in the data.
  for (auto& t : cases) {
    Codec c = negotiated();
    Result r = decodeall(c, t.in);
    EXPECT_EQ(r.data, t.data);
    EXPECT_EQ(r.replies, "");
  }
}

TEST(TelnetCodec, EveryByteValueSurvivesEncodeThenDecode) {
  Bytes all;
  // Three rounds make 768 bytes with three 0xFF among them, so 771 go on the wire. The rounds also
  // put 0xFF right before 0x00 twice and at the very end once.
  for (int round = 0; round < 3; ++round)
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v));
  Codec tx = negotiated();
  tx.encode(reinterpret_cast<const uint8_t*>(all.data()), all.size());
  Bytes wire = drain(tx);
  EXPECT_EQ(wire.size(), all.size() + 3);  // each 0xFF doubled, nothing else added
  Codec rx = negotiated();
  EXPECT_EQ(decodeall(rx, wire).data, all);
}

TEST(TelnetCodec, EncodeDoublesIacOnly) {
  Codec c = negotiated();
  // The two adjacent 0xFF bytes must become four: each is doubled by itself, and a pair in the
  // data is not mistaken for one already doubled. CR and NUL pass untouched, BINARY being agreed.
  Bytes data = b({'a', 0xFF, '\r', 0, 0xFF, 0xFF, 'z'});
  c.encode(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  EXPECT_EQ(drain(c), b({'a', 0xFF, 0xFF, '\r', 0, 0xFF, 0xFF, 0xFF, 0xFF, 'z'}));
}

TEST(TelnetCodec, RequestsOnTheWire) {
  struct Case {
    uint8_t command;
    uint32_t value;
    Bytes wire;
  } cases[] = {
      {kSetBaud, 9600, b({kIAC, kSB, kComPort, 1, 0, 0, 0x25, 0x80, kIAC, kSE})},
      {kSetBaud, 0x00FF01FF, b({kIAC, kSB, kComPort, 1, 0, kIAC, kIAC, 1, kIAC, kIAC, kIAC, kSE})},
      {kSetDataSize, 7, b({kIAC, kSB, kComPort, 2, 7, kIAC, kSE})},
      {kSetParity, kParityMark, b({kIAC, kSB, kComPort, 3, 4, kIAC, kSE})},
      {kSetStopSize, 2, b({kIAC, kSB, kComPort, 4, 2, kIAC, kSE})},
      {kSetControl, kControlRtsOff, b({kIAC, kSB, kComPort, 5, 12, kIAC, kSE})},
      {kSetModemStateMask, 0xFF, b({kIAC, kSB, kComPort, 11, kIAC, kIAC, kIAC, kSE})},
      {kPurgeData, kPurgeBoth, b({kIAC, kSB, kComPort, 12, 3, kIAC, kSE})},
  };
  // Baud travels as four bytes, high byte first: 9600 is 0x2580, so 0, 0, 0x25, 0x80. The other
  // commands carry one byte. A 0xFF inside a value is doubled like data, or the server would read
  // it as the start of a command.
  for (auto& t : cases) {
    Codec c = negotiated();
    c.request(t.command, t.value);
    // The command is a uint8_t, which a stream would print as a character; the cast prints its
    // number.
    EXPECT_EQ(drain(c), t.wire) << int(t.command);
  }
}

TEST(TelnetCodec, ParityNumbersMapToComPortValues) {
  // The kit counts 0 none, 1 odd, 2 even, 3 space, 4 mark.
  EXPECT_EQ(comparity(0), kParityNone);
  // The two numberings differ: even is 2 in the kit and 3 on the wire. A number outside 0 to 4
  // gives 0.
  EXPECT_EQ(comparity(1), kParityOdd);
  EXPECT_EQ(comparity(2), kParityEven);
  EXPECT_EQ(comparity(3), kParitySpace);
  EXPECT_EQ(comparity(4), kParityMark);
  EXPECT_EQ(comparity(5), 0);
  EXPECT_EQ(comparity(-1), 0);
}

TEST(TelnetCodec, AnswersAndNoticesBecomeEvents) {
  struct Case {
    Bytes in;
    int command;
    uint32_t value;
  } cases[] = {
      {b({kIAC, kSB, kComPort, 101, 0, 0, 0x25, 0x80, kIAC, kSE}), kSetBaud, 9600},
      {b({kIAC, kSB, kComPort, 101, 0, 1, 0xC2, 0, kIAC, kSE}), kSetBaud, 115200},
      {b({kIAC, kSB, kComPort, 101, 0, kIAC, kIAC, 0, kIAC, kIAC, kIAC, kSE}), kSetBaud, 0xFF00FF},
      {b({kIAC, kSB, kComPort, 102, 7, kIAC, kSE}), kSetDataSize, 7},
      {b({kIAC, kSB, kComPort, 103, 3, kIAC, kSE}), kSetParity, kParityEven},
      {b({kIAC, kSB, kComPort, 104, 2, kIAC, kSE}), kSetStopSize, 2},
      {b({kIAC, kSB, kComPort, 105, 11, kIAC, kSE}), kSetControl, kControlRtsOn},
      {b({kIAC, kSB, kComPort, 106, 0x60, kIAC, kSE}), kNotifyLineState, 0x60},
      {b({kIAC, kSB, kComPort, 107, 0xB1, kIAC, kSE}), kNotifyModemState, 0xB1},
      {b({kIAC, kSB, kComPort, 111, kIAC, kIAC, kIAC, kSE}), kSetModemStateMask, 0xFF},
      {b({kIAC, kSB, kComPort, 112, 3, kIAC, kSE}), kPurgeData, 3},
  };
  // The server numbers its messages 100 above the client's, and an event carries the client's
  // number again: 101 is reported as kSetBaud. Bytes 0, 1, 0xC2, 0 make 0x1C200, which is 115200.
  // Doubled 0xFF bytes in a value are halved before it is put together.
  for (auto& t : cases) {
    Codec c = negotiated();
    Result r = decodeall(c, t.in);
    // Stops here on a wrong count, since events[0] must not be read from an empty vector.
    ASSERT_EQ(r.events.size(), 1u) << t.command;
    EXPECT_EQ(r.events[0].first, t.command);
    EXPECT_EQ(r.events[0].second, t.value);
    EXPECT_EQ(r.data, "");
  }
}

TEST(TelnetCodec, ModemStateIsKeptFromTheLastNotice) {
  Codec c = negotiated();
  // Tells a server that has sent no notice yet from one that reports all lines off; modemstate()
  // alone could not.
  EXPECT_FALSE(c.hasmodemstate());
  decodeall(c, b({kIAC, kSB, kComPort, 107, kModemCTS | kModemCD | 0x01, kIAC, kSE}));
  EXPECT_TRUE(c.hasmodemstate());
  EXPECT_EQ(c.modemstate(), kModemCTS | kModemCD | 0x01);
  // Each notice replaces the whole state. CTS, CD and the low bit of the first are gone after the
  // second, not merged with it.
  decodeall(c, b({kIAC, kSB, kComPort, 107, kModemDSR | kModemRI, kIAC, kSE}));
  EXPECT_EQ(c.modemstate(), kModemDSR | kModemRI);
}

TEST(TelnetCodec, MalformedComPortMessagesAreIgnored) {
  const Bytes cases[] = {
      b({kIAC, kSB, kComPort, kIAC, kSE}),                   // empty
      b({kIAC, kSB, kComPort, 101, 0, 0, 0x25, kIAC, kSE}),  // baud cut short
      b({kIAC, kSB, kComPort, 102, kIAC, kSE}),              // no value
      b({kIAC, kSB, kComPort, 7, 0x30, kIAC, kSE}),          // client numbering
      b({kIAC, kSB, kComPort, 113, 1, kIAC, kSE}),           // no such command
      b({kIAC, kSB, kComPort, 200, 1, kIAC, kSE}),
  };
  for (auto& in : cases) {
    Codec c = negotiated();
    // The "ok" behind each message shows that the parser has found the end of the bad one and is
    // back to reading data.
    Result r = decodeall(c, in + "ok");
    EXPECT_EQ(r.events.size(), 0u);
    EXPECT_EQ(r.data, "ok");
    EXPECT_FALSE(c.hasmodemstate());
  }
}

TEST(TelnetCodec, UnknownOptionsAreRefusedOnce) {
  struct Case {
    Bytes in;
    Bytes replies;
  } cases[] = {
      {b({kIAC, kWILL, 24}), b({kIAC, kDONT, 24})},
      {b({kIAC, kDO, 31}), b({kIAC, kWONT, 31})},
      {b({kIAC, kWILL, kEcho}), b({kIAC, kDONT, kEcho})},  // a server echo would mangle data
      {b({kIAC, kDO, kEcho}), b({kIAC, kWONT, kEcho})},
      {b({kIAC, kWILL, 0xFF}), b({kIAC, kDONT, 0xFF})},
      // Refusals of what was never on are not answered: no negotiation loop.
      {b({kIAC, kWONT, 24, kIAC, kDONT, 31}), ""},
      // The server offering com port control itself is taken.
      {b({kIAC, kWILL, kComPort}), b({kIAC, kDO, kComPort})},
  };
  for (auto& t : cases) {
    Codec c = negotiated();
    // The trailing "d" checks that each command takes exactly three bytes. Option 0xFF is the
    // telling row: it has the value of IAC, yet after WILL it is a plain option number, not half
    // of a doubled byte.
    Result r = decodeall(c, t.in + "d");
    EXPECT_EQ(r.replies, t.replies);
    EXPECT_EQ(r.data, "d");
  }
}

TEST(TelnetCodec, NegotiationDoesNotLoop) {
  // One codec runs through all the steps below, and their order matters: SGA is taken away, then
  // agreed again, so that the last step finds everything agreed.
  Codec c = negotiated();
  // An agreed option taken back is acknowledged once, then the matter rests.
  Result r =
      decodeall(c, b({kIAC, kDONT, kSGA, kIAC, kDONT, kSGA, kIAC, kWONT, kSGA, kIAC, kWONT, kSGA}));
  // Four commands, two answers: the second DONT and the second WONT change nothing. The two
  // directions of an option are kept apart, so each gets its own acknowledgement.
  EXPECT_EQ(r.replies, b({kIAC, kWONT, kSGA, kIAC, kDONT, kSGA}));
  // Offered again: accepted again.
  r = decodeall(c, b({kIAC, kDO, kSGA, kIAC, kDO, kSGA, kIAC, kWILL, kSGA}));
  EXPECT_EQ(r.replies, b({kIAC, kWILL, kSGA, kIAC, kDO, kSGA}));
  // Confirmations of what is already agreed need no answer.
  r = decodeall(c, kAccept);
  EXPECT_EQ(r.replies, "");
}

TEST(TelnetCodec, ComPortRefusedIsKnown) {
  Codec c;
  c.start();
  drain(c);
  // An offer still unanswered is not a refusal. Both comport() and comportrefused() are false
  // until the server speaks, so a caller can tell waiting from failure.
  EXPECT_FALSE(c.comportrefused());
  decodeall(c, b({kIAC, kDONT, kComPort}));
  EXPECT_TRUE(c.comportrefused());
  EXPECT_FALSE(c.comport());
}

TEST(TelnetCodec, SplitAtEveryByteBoundaryGivesTheSameResult) {
  // The 53 bytes hold a doubled IAC in data and in values, option answers, a refusal each way, an
  // ignored command and three com port messages. A cut can thus fall inside each kind of sequence.
  Bytes stream = b({'A', kIAC}) + b({kIAC, 'B', kIAC, kDO, kBinary, kIAC, kWILL, kBinary}) +
                 b({kIAC, kSB, kComPort, 101, 0, kIAC, kIAC, 0x25, 0x80, kIAC, kSE}) + "data" +
                 b({kIAC, kWILL, 24, kIAC, kSB, kComPort, 107, kIAC, kIAC, kIAC, kSE}) +
                 b({0xFF, 0xFF, 0xFE, kIAC, kNOP, 'C', kIAC, kSB, kComPort, 102, 7, kIAC, kSE}) +
                 b({kIAC, kDO, 33, 'D'});
  // Only the offers are made here, so the BINARY answers within the stream get cut too. Com port
  // control stays unanswered throughout, and its messages are decoded all the same.
  auto fresh = [] {
    Codec c;
    c.start();
    drain(c);
    return c;
  };
  Codec whole = fresh();
  Result expected = decodeall(whole, stream);
  EXPECT_EQ(expected.data, b({'A', 0xFF, 'B'}) + "data" + b({0xFF, 0xFE, 'C', 'D'}));
  ASSERT_EQ(expected.events.size(), 3u);
  EXPECT_EQ(expected.replies, b({kIAC, kDONT, 24, kIAC, kWONT, 33}));
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    // Starting at cut makes the middle piece empty once for each position, which covers a single
    // split as well. With 53 bytes this comes to 1,378 pairs.
    for (size_t cut2 = cut; cut2 < stream.size(); ++cut2) {
      Codec c = fresh();
      Result r;
      feed(c, stream.substr(0, cut), r);
      feed(c, stream.substr(cut, cut2 - cut), r);
      feed(c, stream.substr(cut2), r);
      ASSERT_EQ(r, expected) << "cut at " << cut << " and " << cut2;
    }
  }
}

TEST(TelnetCodec, OverlongSubnegotiationIsDroppedAndParsingGoesOn) {
  Codec c = negotiated();
  Bytes in = b({kIAC, kSB, kComPort, 107});
  // Taking i modulo 255 gives 0 to 254, so no 0xFF appears that could end the message early.
  for (int i = 0; i < 10000; ++i) in.push_back(static_cast<char>(i % 255));
  in += b({kIAC, kIAC});
  // Still the same message: the doubled IAC before these bytes is an escaped 0xFF, not an end, so
  // neither it nor the x's may show up as data.
  for (int i = 0; i < 1000; ++i) in.push_back('x');
  in += b({kIAC, kSE}) + "after" + b({kIAC, kSB, kComPort, 107, 0x10, kIAC, kSE});
  Result r = decodeall(c, in);
  EXPECT_EQ(r.data, "after");
  ASSERT_EQ(r.events.size(), 1u);
  // The long message began with a zero value byte. Reading 0x10 here, with one event in all, shows
  // that the state came from the short notice behind it.
  EXPECT_EQ(c.modemstate(), 0x10);
}

TEST(TelnetCodec, UnterminatedSubnegotiationGivesWayToTheNextCommand) {
  Codec c = negotiated();
  // IAC WILL where IAC SE was due ends the message. Its value 0x30 is thrown away rather than
  // reported, and WILL 24 is carried out as a command of its own, which the refusal shows.
  Result r = decodeall(c, b({kIAC, kSB, kComPort, 107, 0x30, kIAC, kWILL, 24, 'z'}));
  EXPECT_EQ(r.events.size(), 0u);
  EXPECT_EQ(r.replies, b({kIAC, kDONT, 24}));
  EXPECT_EQ(r.data, "z");
}

TEST(TelnetCodec, LineModeServerKeepsCrIntact) {
  // A server that refuses BINARY speaks the network virtual terminal: a bare
  // CR travels as CR NUL both ways.
  Codec c;
  c.start();
  drain(c);
  Result r = decodeall(c, b({kIAC, kDONT, kBinary, kIAC, kWONT, kBinary, kIAC, kDO, kComPort}));
  EXPECT_EQ(r.replies, "");
  // CR NUL becomes CR, CR LF passes as it is, and the NUL after LF is data because no CR stands
  // right before it. The input ends in a CR whose NUL may still be on its way.
  r = decodeall(c, b({'a', '\r', 0, 'b', '\r', '\n', 0, '\r'}));
  EXPECT_EQ(r.data, b({'a', '\r', 'b', '\r', '\n', 0, '\r'}));
  // The first NUL completes that CR and vanishes; the second is data. The codec has to remember
  // the CR between calls.
  r = decodeall(c, b({0, 0}));  // the NUL of the CR split off in the last read
  EXPECT_EQ(r.data, b({0}));
  Bytes out = b({'\r', 'x', 0xFF, '\r'});
  c.encode(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  // Each CR gains a NUL, even as the last byte, and 0xFF is doubled with or without BINARY.
  EXPECT_EQ(drain(c), b({'\r', 0, 'x', 0xFF, 0xFF, '\r', 0}));
}

TEST(TelnetCodec, FloodOfRequestsDoesNotGrowOutputWithoutBound) {
  // Nothing is drained during the flood, as with a server that asks and never reads. A signature
  // reply is 12 bytes, so 100,000 of them alone would queue 1.2 million.
  Codec c = negotiated();
  Bytes flood;
  for (int i = 0; i < 100000; ++i)
    flood += b({kIAC, kWILL, 24, kIAC, kSB, kComPort, 100, kIAC, kSE});
  std::vector<uint8_t> data(flood.size());
  c.decode(reinterpret_cast<const uint8_t*>(flood.data()), flood.size(), data.data());
  EXPECT_LE(c.pendingsize(), Codec::kMaxReplyBacklog + 64);
  // Data queued by the user is never dropped, however large the backlog.
  Bytes big(100000, 'q');
  c.encode(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  EXPECT_GE(c.pendingsize(), big.size());
}

TEST(TelnetCodec, NoticesAreBounded) {
  Codec c = negotiated();
  Bytes in;
  // Masking with 0xF0 keeps the value from being 0xFF, which would have to be doubled.
  for (int i = 0; i < 1000; ++i) in += b({kIAC, kSB, kComPort, 107, i & 0xF0, kIAC, kSE});
  Result r = decodeall(c, in);
  EXPECT_EQ(r.events.size(), Codec::kMaxEvents);
  // The last notice sent must still be there: 999 is 0x3E7, so 0xE0. A limit that turned newcomers
  // away would leave the caller with stale lines.
  EXPECT_EQ(r.events.back().second, uint32_t(999 & 0xF0));
}

TEST(TelnetCodec, SignatureAskedIsAnsweredAndGivenIsKept) {
  Codec c = negotiated();
  // An empty signature message is a question, one with text is the server's own name. The reply
  // goes out under the client's number 0, and a name received gets no reply, so the two ends
  // cannot keep answering each other.
  Result r = decodeall(c, b({kIAC, kSB, kComPort, 100, kIAC, kSE}));
  EXPECT_EQ(r.replies, b({kIAC, kSB, kComPort, 0}) + "QUOLAN" + b({kIAC, kSE}));
  r = decodeall(c, b({kIAC, kSB, kComPort, 100}) + "srv 1.0" + b({kIAC, kSE}));
  EXPECT_EQ(c.signature(), "srv 1.0");
  EXPECT_EQ(r.replies, "");
}

TEST(TelnetCodec, FlowControlSuspendAndResume) {
  Codec c = negotiated();
  decodeall(c, b({kIAC, kSB, kComPort, 108, kIAC, kSE}));
  EXPECT_TRUE(c.outsuspended());
  decodeall(c, b({kIAC, kSB, kComPort, 109, kIAC, kSE}));
  EXPECT_FALSE(c.outsuspended());
}

}  // namespace
}  // namespace quolan::telnet

// The network port over a Unix socket pair: the test plays the server, its
// bytes written before each call, so nothing waits on time.

namespace quolan {
namespace {

using telnet::kComPort;
using telnet::kIAC;
using telnet::kSB;
using telnet::kSE;

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s.push_back(static_cast<char>(x));
  return s;
}

// A request as the client sends it, and the server's answer to it.
std::string ask(int command, const std::string& value) {
  // The value goes in as given, without doubling, so a caller must not pass a bare 0xFF.
  return bytes({kIAC, kSB, kComPort, command}) + value + bytes({kIAC, kSE});
}
std::string answer(int command, const std::string& value) { return ask(command + 100, value); }

// What a server says to a client that opens: every offer taken.
const std::string kHello = bytes({kIAC, telnet::kDO, telnet::kBinary, kIAC, telnet::kWILL,
                                  telnet::kBinary, kIAC, telnet::kDO, telnet::kSGA, kIAC,
                                  telnet::kWILL, telnet::kSGA, kIAC, telnet::kDO, kComPort});

// Answers in the order in which setline() asks: speed, data bits, parity, stop bits, flow control.
// Speed is cut into bytes, 19200 giving 0, 0, 0x4B, 0, with the top byte fixed at 0. Pass control
// as false where a refused setting ends the exchange before flow control is asked.
std::string acks(const LineConfig& l, bool control = true) {
  std::string s =
      answer(1, bytes({0, int(l.baud >> 16 & 0xFF), int(l.baud >> 8 & 0xFF), int(l.baud & 0xFF)})) +
      answer(2, bytes({l.databits})) + answer(3, bytes({telnet::comparity(l.parity)})) +
      answer(4, bytes({l.stopbits}));
  if (control) s += answer(5, bytes({telnet::kControlNoFlow}));
  return s;
}

// One thread plays both ends. A test writes the server's answers with say(), calls the device,
// which finds them waiting in the socket, then checks with heard() what the client sent. Answers
// written after the call would come too late.
class NetworkPort : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    server_ = sv[1];
    fd_ = sv[0];
  }
  void TearDown() override {
    // The device goes first, while the other end is still open to take whatever its closing may
    // send.
    dev_.reset();
    // A test that closes the server's end itself sets server_ to -1, which keeps the descriptor
    // from being closed twice.
    if (server_ >= 0) ::close(server_);
  }
  void say(const std::string& s) {
    // Nobody reads while this writes, so a message has to fit the socket's buffer.
    ASSERT_EQ(::write(server_, s.data(), s.size()), ssize_t(s.size()));
  }
  // What the client sent since the last call.
  std::string heard() {
    std::string all;
    char buf[65536];
    ssize_t k;
    while ((k = ::recv(server_, buf, sizeof buf, MSG_DONTWAIT)) > 0) all.append(buf, size_t(k));
    return all;
  }
  bool open(const std::string& hello = kHello) {
    // An empty hello means that the test has already spoken for the server.
    if (!hello.empty()) say(hello);
    std::string why;
    Rfc2217Timing t;
    t.answer = 1000;
    t.closing = 0;
    dev_ = rfc2217overstream(fd_, "server:1", why, t);
    reason_ = why;
    // Throws away the client's offers, so that the next heard() starts with what the test
    // provokes.
    heard();
    return dev_ != nullptr;
  }
  std::string readall() {
    std::string got;
    uint8_t buf[4096];
    ssize_t k;
    // Reading also works through the Telnet commands among the data, so a test may call this just
    // to have a notice taken in.
    while ((k = dev_->read(buf, sizeof buf, 0)) > 0)
      got.append(reinterpret_cast<char*>(buf), size_t(k));
    return got;
  }

  int fd_ = -1;
  int server_ = -1;
  std::unique_ptr<Device> dev_;
  std::string reason_;
};

TEST_F(NetworkPort, SettingsAnsweredAsAskedAreApplied) {
  ASSERT_TRUE(open()) << reason_;
  LineConfig line{19200, 7, 2, 2};
  say(acks(line));
  std::string why;
  EXPECT_EQ(dev_->setline(line, why), 0) << why;
  EXPECT_EQ(heard(), ask(1, bytes({0, 0, 0x4B, 0})) + ask(2, bytes({7})) +
                         ask(3, bytes({telnet::kParityEven})) + ask(4, bytes({2})) +
                         ask(5, bytes({telnet::kControlNoFlow})));
}

TEST_F(NetworkPort, RefusedSettingIsBadParameterAndTheLineGoesBack) {
  ASSERT_TRUE(open()) << reason_;
  LineConfig before{9600, 8, 0, 1};
  say(acks(before));
  std::string why;
  // A line must have been accepted first, or there would be nothing to go back to.
  ASSERT_EQ(dev_->setline(before, why), 0);
  heard();
  LineConfig seven{9600, 7, 0, 1};
  LineConfig answered = seven;
  answered.databits = 8;
  // Four answers only, the one for data bits saying 8 where 7 was asked. None are queued for the
  // requests that restore the line, and the call must still return.
  say(acks(answered, false));
  EXPECT_EQ(dev_->setline(seven, why), SER_BADPARAM);
  EXPECT_NE(why.find("refused 7 data bits (it answered 8)"), std::string::npos) << why;
  // The requests for 7 bits, then those that put 8 back.
  std::string wire = heard();
  EXPECT_NE(wire.find(ask(2, bytes({7}))), std::string::npos);
  // A request with a one-byte value is 7 bytes long. Ending on stop bits shows that the restore
  // was sent in full and that no flow control request came after it.
  EXPECT_EQ(wire.substr(wire.size() - 7), ask(4, bytes({1})));
  EXPECT_NE(wire.rfind(ask(2, bytes({8}))), std::string::npos);
}

TEST_F(NetworkPort, DataArrivingAmongTheAnswersIsKept) {
  ASSERT_TRUE(open()) << reason_;
  LineConfig line{4800, 8, 0, 1};
  // Data lies before and behind the answers, with a doubled 0xFF right against them. What
  // setline() reads while it looks for answers has to be kept for read().
  say("abc" + bytes({kIAC, kIAC}) + acks(line) + "def");
  std::string why;
  ASSERT_EQ(dev_->setline(line, why), 0) << why;
  // The literal is in two parts because \xff followed by "def" would be read as one long hex
  // escape.
  EXPECT_EQ(readall(),
            "abc\xff"
            "def");
}

TEST_F(NetworkPort, ModemLinesComeFromTheNotices) {
  ASSERT_TRUE(open(kHello + answer(7, bytes({telnet::kModemCTS | telnet::kModemCD}))));
  EXPECT_EQ(dev_->modeminputs(0), kCTS | kCD);
  // The low four bits flag changes, not levels, and must not show up as inputs. CTS and CD go off
  // because this notice does not name them.
  say(answer(7, bytes({telnet::kModemDSR | telnet::kModemRI | 0x0F})));
  readall();
  EXPECT_EQ(dev_->modeminputs(0), kDSR | kRI);
}

TEST_F(NetworkPort, OutputsAreSentOnlyWhenTheyChange) {
  ASSERT_TRUE(open());
  dev_->setoutputs(true, false);
  // The first argument is RTS, the second DTR. Nothing has been sent before, so both go out; after
  // that, a line is sent only when it differs from the last call.
  EXPECT_EQ(heard(),
            ask(5, bytes({telnet::kControlRtsOn})) + ask(5, bytes({telnet::kControlDtrOff})));
  dev_->setoutputs(true, true);
  EXPECT_EQ(heard(), ask(5, bytes({telnet::kControlDtrOn})));
  dev_->setoutputs(true, true);
  EXPECT_EQ(heard(), "");
}

TEST_F(NetworkPort, WrittenBytesArePendingUntilTheServerTakesThem) {
  ASSERT_TRUE(open());
  const std::string data = bytes({'a', 0xFF, 'b'});
  // The result counts the caller's bytes, 3, though the doubled 0xFF makes 4 on the wire.
  ASSERT_EQ(dev_->write(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0), 3);
  EXPECT_GT(dev_->pending(0), 0);
  EXPECT_EQ(heard(), bytes({'a', 0xFF, 0xFF, 'b'}));
  EXPECT_EQ(dev_->pending(0), 0);
}

TEST_F(NetworkPort, ServerThatClosesLeavesThePortGone) {
  ASSERT_TRUE(open());
  say("last");
  ::close(server_);
  server_ = -1;
  // Bytes sent before the close are still delivered. The end shows only in the read after them,
  // which returns 0 and leaves the port gone.
  EXPECT_EQ(readall(), "last");
  uint8_t b;
  EXPECT_EQ(dev_->read(&b, 1, 0), 0);
  EXPECT_TRUE(dev_->gone());
  std::string why;
  EXPECT_EQ(dev_->setline(LineConfig{}, why), SER_BADPARAM);
  EXPECT_NE(why.find("closed the connection"), std::string::npos) << why;
}

TEST_F(NetworkPort, OpenFailsWhereTheServerRefusesComPortControl) {
  EXPECT_FALSE(open(bytes({kIAC, telnet::kDONT, kComPort})));
  EXPECT_NE(reason_.find("refuses com port control"), std::string::npos) << reason_;
}

TEST_F(NetworkPort, ServerThatTurnsUsAwaySaysWhyInTheReason) {
  // The words must follow the hello at once, and the shutdown closes just the sending side: the
  // client can still write its offers without an error.
  say(kHello + "Port already in use\r\n");
  ::shutdown(server_, SHUT_WR);
  ASSERT_TRUE(open(""));  // the offers were taken before the words came
  std::string why;
  // Looking for answers, setline() meets the text and then the end of the stream. The text is
  // quoted in the reason without its line ending.
  EXPECT_EQ(dev_->setline(LineConfig{}, why), SER_BADPARAM);
  EXPECT_TRUE(dev_->gone());
  EXPECT_NE(why.find("closed the connection"), std::string::npos) << why;
  EXPECT_NE(why.find(": \"Port already in use\""), std::string::npos) << why;
}

TEST(NetworkAddress, Forms) {
  struct Case {
    const char* spec;
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"rfc2217://127.0.0.1:4000", true, "127.0.0.1", "4000"},
      {"rfc2217://server.lab:7001", true, "server.lab", "7001"},
      {"rfc2217://[::1]:2217", true, "::1", "2217"},
      {"rfc2217://host", false, "", ""},
      {"rfc2217://:1", false, "", ""},
      {"rfc2217://host:0", false, "", ""},
      {"rfc2217://host:65536", false, "", ""},
      {"rfc2217://host:+1", false, "", ""},
      {"rfc2217://::1:2217", false, "", ""},
      {"rfc2217://[::1]2217", false, "", ""},
      {"rfc2217://user@host:1", false, "", ""},
      {"rfc2217://host:1/path", false, "", ""},
      {"telnet://host:1", false, "", ""},
  };
  // An IPv6 address needs brackets, since in ::1:2217 nothing marks where the host ends; they are
  // stripped from the host. The port is plain digits from 1 to 65535, so +1, 0 and 65536 all fail.
  for (auto& c : cases) {
    std::string host, port, why;
    EXPECT_EQ(parserfc2217(c.spec, host, port, why), c.ok) << c.spec << ": " << why;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      // A refused address must come with a reason that shows the form expected.
      EXPECT_NE(why.find("rfc2217://HOST:PORT"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quolan
