// The books of the keys that the viewer holds down on the host, the same for every input layer: the
// keys held with the modifiers each press took, the hold count per modifier, the viewer's own modifier
// keys, the level modifiers lifted around a character's press, and the newest key held. It works on
// plain key codes and answers each key event with the steps (key code, press or release) to send; the
// backend owns the ledger, maps keysyms to key codes before asking it and makes the calls afterwards.
// Not thread-safe: it lives in the backend, under the capture lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vesk::capture {

// One key event to send. flags is the backend's own word for the key (Windows: its extended-key flag),
// handed back unchanged with the key's release.
struct KeyStep {
    uint32_t code = 0;
    bool press = false;
    uint32_t flags = 0;
    bool operator==(const KeyStep&) const = default;
};
using KeySteps = std::vector<KeyStep>;

// A modifier that the ledger presses for the keys that need it.
struct LedgerModifier {
    uint32_t code = 0;     // the key pressed for a key that needs the modifier; 0: the layer has none
    uint32_t own_code = 0; // the viewer's key that is that same key (on Windows the left-hand one)
    bool level = false;    // a level (Shift, level 3): it changes which symbol a character's key types
};

// One key press, as the backend mapped its keysym. Bit m of a modifier set stands for modifier m.
struct PressedKey {
    uint32_t code = 0;
    uint32_t flags = 0;
    uint8_t needs = 0;      // the modifiers that typing the keysym on this key needs
    bool character = false; // the level modifiers go to what the keysym needs; named keys keep them
    // Bit L: with exactly the level set L down, the key types this same symbol; the levels are lifted
    // only where it would type another one.
    uint32_t same_under = 1;
    int works_as = -1; // the modifier this key works as (Shift_R as Shift), or -1
};

class HoldLedger {
public:
    HoldLedger() = default; // no modifiers, until the backend knows its own
    explicit HoldLedger(std::vector<LedgerModifier> modifiers);

    KeySteps press(const PressedKey& key);
    // needs and flags are the mapping's, used only when the key is not held (nothing else is known).
    KeySteps release(uint32_t code, uint32_t flags, uint8_t needs);
    // Every held key, then every modifier held for them; the books are empty afterwards.
    KeySteps release_all();
    // A key event that the books do not keep (a character typed as a Unicode event): like every key
    // event it puts the lifted levels back, and the newest held key is no longer the newest key.
    KeySteps press_elsewhere();

    // The level set down now: the viewer's own keys and the holds.
    uint8_t levels_down() const;
    // Whether the viewer holds a key of its own that works as modifier m.
    bool viewer_holds(int m) const;
    // The newest key pressed and still held, the one a held keyboard repeats.
    std::optional<uint32_t> newest() const { return _newest; }
    bool idle() const { return _held.empty() && _lifted.empty() && _newest == std::nullopt && no_holds(); }

private:
    struct Held {
        uint32_t flags = 0;
        uint8_t took = 0;
        int works_as = -1;
    };

    bool own_held(int m) const;
    bool down(int m) const;
    bool no_holds() const;
    int own_modifier(uint32_t code) const;
    void lift(uint8_t keep, KeySteps& steps);
    void restore(std::optional<uint32_t> releasing, KeySteps& steps);
    bool forget_lifted(uint32_t code);

    std::vector<LedgerModifier> _modifiers;
    std::map<uint32_t, Held> _held;  // by key code
    std::vector<uint32_t> _holds;    // per modifier: the held keys that took it
    KeySteps _lifted;                // the presses that put the lifted levels back
    std::optional<uint32_t> _newest; // cleared by its release and by release_all
};

} // namespace vesk::capture
