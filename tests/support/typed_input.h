#pragma once

// Checks, at compile time, that a sender of the viewer's input takes RfbKey and RfbPointer and no loose
// numbers, so that a swapped pair (a keysym and its down flag, x and y) cannot compile:
//
//   static_assert(vesk::test::takesTypedInputOnly<RfbViewer>);

#include "rfb/rfb_wire.h"

#include <cstdint>

namespace vesk::test {

template <typename Sender>
concept TakesTypedInput = requires(Sender& sender, RfbKey key, RfbPointer pointer) {
    sender.sendKey(key);
    sender.sendPointer(pointer);
};
template <typename Sender>
concept TakesLooseInput = requires(Sender& sender) {
    sender.sendKey(std::uint32_t(0x61), true);
}
|| requires(Sender& sender) {
    sender.sendPointer(10, 20, 1);
};
template <typename Sender>
concept TakesOneForTheOther = requires(Sender& sender, RfbPointer pointer) {
    sender.sendKey(pointer);
}
|| requires(Sender& sender, RfbKey key) {
    sender.sendPointer(key);
};

template <typename Sender>
inline constexpr bool takesTypedInputOnly =
    TakesTypedInput<Sender> && !TakesLooseInput<Sender> && !TakesOneForTheOther<Sender>;

} // namespace vesk::test
