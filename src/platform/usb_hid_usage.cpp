/*
 * Translates between X11 keycodes and full HID usages by scanning one constant table in either
 * direction. Its rows hold bare kernel codes and usage ids, so the offset and the keyboard page
 * are added while comparing and on return. No code or id occurs twice, which makes the two lookups
 * exact inverses; a new row must keep that so.
 */
#include "platform/usb_hid_usage.h"

#include <array>
#include <utility>

namespace {

// (kernel key code, usage id) pairs; the X11 keycode is the kernel code plus 8.
constexpr std::array<std::pair<quint32, quint32>, 104> kTable{{
    {1, 0x29},   {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},   {7, 0x23},   {8, 0x24},
    {9, 0x25},   {10, 0x26},  {11, 0x27},  {12, 0x2D},  {13, 0x2E},  {14, 0x2A},  {15, 0x2B},  {16, 0x14},
    {17, 0x1A},  {18, 0x08},  {19, 0x15},  {20, 0x17},  {21, 0x1C},  {22, 0x18},  {23, 0x0C},  {24, 0x12},
    {25, 0x13},  {26, 0x2F},  {27, 0x30},  {28, 0x28},  {29, 0xE0},  {30, 0x04},  {31, 0x16},  {32, 0x07},
    {33, 0x09},  {34, 0x0A},  {35, 0x0B},  {36, 0x0D},  {37, 0x0E},  {38, 0x0F},  {39, 0x33},  {40, 0x34},
    {41, 0x35},  {42, 0xE1},  {43, 0x31},  {44, 0x1D},  {45, 0x1B},  {46, 0x06},  {47, 0x19},  {48, 0x05},
    {49, 0x11},  {50, 0x10},  {51, 0x36},  {52, 0x37},  {53, 0x38},  {54, 0xE5},  {55, 0x55},  {56, 0xE2},
    {57, 0x2C},  {58, 0x39},  {59, 0x3A},  {60, 0x3B},  {61, 0x3C},  {62, 0x3D},  {63, 0x3E},  {64, 0x3F},
    {65, 0x40},  {66, 0x41},  {67, 0x42},  {68, 0x43},  {69, 0x53},  {70, 0x47},  {71, 0x5F},  {72, 0x60},
    {73, 0x61},  {74, 0x56},  {75, 0x5C},  {76, 0x5D},  {77, 0x5E},  {78, 0x57},  {79, 0x59},  {80, 0x5A},
    {81, 0x5B},  {82, 0x62},  {83, 0x63},  {86, 0x64},  {87, 0x44},  {88, 0x45},  {96, 0x58},  {97, 0xE4},
    {98, 0x54},  {99, 0x46},  {100, 0xE6}, {102, 0x4A}, {103, 0x52}, {104, 0x4B}, {105, 0x50}, {106, 0x4F},
    {107, 0x4D}, {108, 0x51}, {109, 0x4E}, {110, 0x49}, {111, 0x4C}, {119, 0x48}, {125, 0xE3}, {126, 0xE7},
}};

constexpr quint32 kX11Offset = 8;

} // namespace

std::optional<quint32> UsbHid::usageForX11Keycode(quint32 keycode)
{
    // A keycode under the offset cannot stand for a kernel code.
    if (keycode < kX11Offset)
        return std::nullopt;
    // Keycode 38 matches code 30 (30 + 8) and gives 0x70000 | 0x04 = 0x70004.
    for (const auto &[code, id] : kTable)
        if (code + kX11Offset == keycode)
            return kKeyboardPage | id;
    return std::nullopt;
}

std::optional<quint32> UsbHid::x11KeycodeForUsage(quint32 usage)
{
    // The whole usage is compared, page included: 0x70004 gives 30 + 8 = 38, while the bare id
    // 0x04 finds nothing.
    for (const auto &[code, id] : kTable)
        if ((kKeyboardPage | id) == usage)
            return code + kX11Offset;
    return std::nullopt;
}
