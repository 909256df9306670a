// What the protocol fuzz targets share: one event loop for the whole process, and a peer's bytes played
// into a driver's inbox a piece at a time, with the loop left to settle between pieces. The drivers get no
// socket, so what they write goes nowhere, and nothing touches the network.
#pragma once

#include "rfb/rfb_inbox.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vesk::fuzz {

// What makes the harnesses' owners stop a driver from inside its callback: the host's on a key event
// with this keysym, the viewer's on a decoded picture whose top-left pixel has this colour.
constexpr quint32 kStopKeysym = 0x0100fffd;
constexpr quint32 kStopColour = 0x5a1e57;

// Makes the process's QCoreApplication on first use.
void ensureLoop();

// The end reason of a driver's run, once it has completed.
using Outcome = std::shared_ptr<std::optional<QString>>;
// Starts keeping the run's end reason in the outcome it gives back.
Outcome track(QCoro::Task<QString> run);

// Runs the queued work of the event loop until none is left or the run is over. A loop that stays busy
// for an absurd number of turns is a fault of the driver, and ends the process.
void settle(const Outcome& run);

// Plays the bytes into the inbox in pieces of changing size, calling between(i) before piece i and letting
// the loop settle after each, then stops the inbox as a clean end. The run must then complete: a driver
// still waiting once its peer has gone and the loop is quiet would hang its session, and ends the process.
QString play(RfbInbox& inbox, const std::uint8_t* data, std::size_t size, const Outcome& run,
             const std::function<void(int)>& between = {});

// With VESK_FUZZ_SHOW set, prints how many updates went by and the end reason: a look at what an input did.
void show(const QString& reason, qint64 frames);

// Ends the process with the message when the text holds a character that peerText would have replaced:
// what a peer sent must never reach a reason or a log raw.
void checkShowable(const QString& text, const char* what);

// Ends the process with the message; libFuzzer keeps the input that led here.
[[noreturn]] void fault(const char* message);

} // namespace vesk::fuzz
