// How GoogleTest prints our values when a check fails (and in the names of
// parameterised tests): as their fields, not as a dump of their bytes. Every
// test program's sources see these declarations (tests/CMakeLists.txt), so
// they name the types without their headers; printers.cpp includes them.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace quolan {
struct LineConfig;
struct LineErrors;
struct CellRun;
enum class LineError : uint8_t;
enum class Stop;
enum class Mode;
void PrintTo(const LineConfig& line, std::ostream* os);
void PrintTo(const LineErrors& errors, std::ostream* os);
void PrintTo(const CellRun& run, std::ostream* os);
void PrintTo(LineError error, std::ostream* os);
void PrintTo(Stop stop, std::ostream* os);
void PrintTo(Mode mode, std::ostream* os);
namespace telnet {
enum class OptionState : uint8_t;
void PrintTo(OptionState state, std::ostream* os);
}  // namespace telnet
}  // namespace quolan

namespace layout {
struct Rect;
struct Geometry;
void PrintTo(const Rect& rect, std::ostream* os);
void PrintTo(const Geometry& geometry, std::ostream* os);
}  // namespace layout

struct ScreenBuffer;
enum class LineKey;
enum class Protocol;
enum class Stamps : uint8_t;
enum class LineEnding : uint8_t;
void PrintTo(const ScreenBuffer& page, std::ostream* os);
void PrintTo(LineKey key, std::ostream* os);
void PrintTo(Protocol protocol, std::ostream* os);
void PrintTo(Stamps stamps, std::ostream* os);
void PrintTo(LineEnding ending, std::ostream* os);
