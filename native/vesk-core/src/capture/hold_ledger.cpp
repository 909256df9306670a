#include "capture/hold_ledger.h"

#include <algorithm>

namespace vesk::capture {
namespace {

constexpr uint8_t bit(size_t m) {
    return uint8_t(1u << m);
}

} // namespace

HoldLedger::HoldLedger(std::vector<LedgerModifier> modifiers)
    : _modifiers(std::move(modifiers)), _holds(_modifiers.size(), 0) {}

bool HoldLedger::own_held(int m) const {
    const uint32_t own = _modifiers[m].own_code;
    return own != 0 && _held.contains(own);
}

// Whether the modifier's key is down for the books: the viewer holds it, or a held key took it.
bool HoldLedger::down(int m) const {
    return own_held(m) || _holds[m] > 0;
}

bool HoldLedger::no_holds() const {
    return std::ranges::all_of(_holds, [](uint32_t h) { return h == 0; });
}

int HoldLedger::own_modifier(uint32_t code) const {
    for (size_t m = 0; m < _modifiers.size(); ++m) {
        if (code != 0 && code == _modifiers[m].own_code) return int(m);
    }
    return -1;
}

bool HoldLedger::viewer_holds(int m) const {
    return std::ranges::any_of(_held, [m](const auto& held) { return held.second.works_as == m; });
}

uint8_t HoldLedger::levels_down() const {
    uint8_t levels = 0;
    for (size_t m = 0; m < _modifiers.size(); ++m) {
        if (_modifiers[m].level && (_holds[m] > 0 || viewer_holds(int(m)))) levels |= bit(m);
    }
    return levels;
}

// Lets go of every level that is down and not kept, remembering how to put it back.
void HoldLedger::lift(uint8_t keep, KeySteps& steps) {
    for (size_t m = 0; m < _modifiers.size(); ++m) {
        const LedgerModifier& mod = _modifiers[m];
        if (!mod.level || mod.code == 0 || (keep & bit(m))) continue;
        if (_holds[m] > 0 && !own_held(int(m))) _lifted.push_back({mod.code, true, 0});
        for (const auto& [code, held] : _held) {
            if (held.works_as == int(m)) _lifted.push_back({code, true, held.flags});
        }
    }
    for (const KeyStep& back : _lifted)
        steps.push_back({back.code, false, back.flags});
}

// Puts the lifted levels back, all but the key being released now, which is up already.
void HoldLedger::restore(std::optional<uint32_t> releasing, KeySteps& steps) {
    for (const KeyStep& back : _lifted) {
        if (back.code != releasing) steps.push_back(back);
    }
    _lifted.clear();
}

// Drops a lifted key from what is put back, since nothing holds it any more; whether it was lifted.
bool HoldLedger::forget_lifted(uint32_t code) {
    return std::erase_if(_lifted, [code](const KeyStep& s) { return s.code == code; }) > 0;
}

KeySteps HoldLedger::press(const PressedKey& key) {
    KeySteps steps;
    restore(std::nullopt, steps);
    uint8_t needs = key.needs;
    if (key.character) {
        const uint8_t levels = levels_down();
        uint8_t level_mask = 0;
        for (size_t m = 0; m < _modifiers.size(); ++m)
            level_mask |= _modifiers[m].level ? bit(m) : 0;
        // A key that types the same symbol under the levels as they are keeps them (Shift+Space): it
        // only takes the levels it needs among them.
        if (key.same_under & (1u << levels)) {
            needs = uint8_t((needs & ~level_mask) | (needs & levels));
        } else {
            lift(needs, steps);
        }
    }
    // A repeat of a key already down presses it again but counts no further hold of its modifiers,
    // which its one release could not take back. A modifier the viewer holds counts a hold too, so that
    // the viewer's release of it leaves it down for the key.
    const bool first = !_held.contains(key.code);
    uint8_t took = 0;
    for (size_t m = 0; m < _modifiers.size() && first; ++m) {
        if (!(needs & bit(m)) || _modifiers[m].code == 0) continue;
        if (!down(int(m))) steps.push_back({_modifiers[m].code, true, 0});
        ++_holds[m];
        took |= bit(m);
    }
    // The viewer's own press of a modifier key that a held key already holds down sends nothing.
    const int own = own_modifier(key.code);
    if (own < 0 || _holds[own] == 0) steps.push_back({key.code, true, key.flags});
    const auto [held, added] = _held.try_emplace(key.code, Held{key.flags, took, key.works_as});
    if (!added) held->second.flags = key.flags;
    _newest = key.code;
    return steps;
}

KeySteps HoldLedger::release(uint32_t code, uint32_t flags, uint8_t needs) {
    KeySteps steps;
    // The viewer's own key that was lifted for the last press is up already.
    const bool was_lifted = _held.contains(code) &&
                            std::ranges::any_of(_lifted, [code](const KeyStep& s) { return s.code == code; });
    // While the newest key still repeats, an older key's release leaves the levels lifted for it, so
    // that the repeats type what its press did; whatever the release takes off them is up already.
    const bool keep_lifted = _newest && *_newest != code && !_lifted.empty();
    if (keep_lifted) {
        forget_lifted(code);
    } else {
        restore(was_lifted ? std::optional(code) : std::nullopt, steps);
    }
    // The release lets go of the modifiers the key's press took, whichever keysym it names: a peer may
    // release "a" as "A" once Shift went down meanwhile. A key that is not held counts off no hold, so
    // that the other keys keep theirs; it lets go only of a modifier it needs that nothing holds.
    const auto held = _held.find(code);
    const bool was_held = held != _held.end();
    const uint8_t took = was_held ? held->second.took : 0;
    if (was_held) flags = held->second.flags;
    for (size_t m = 0; m < _modifiers.size(); ++m) {
        if ((took & bit(m)) && _holds[m] > 0) --_holds[m];
    }
    // The viewer's own release of a modifier key that a held key still needs leaves it down.
    const int own = own_modifier(code);
    if ((own < 0 || _holds[own] == 0) && !was_lifted) steps.push_back({code, false, flags});
    if (was_held) _held.erase(held);
    const uint8_t up = was_held ? took : needs;
    for (size_t m = 0; m < _modifiers.size(); ++m) {
        if (!(up & bit(m)) || _modifiers[m].code == 0 || _holds[m] != 0 || own_held(int(m))) continue;
        if (!forget_lifted(_modifiers[m].code)) steps.push_back({_modifiers[m].code, false, 0});
    }
    if (_newest == code) _newest.reset();
    return steps;
}

KeySteps HoldLedger::release_all() {
    // Lifted keys are up already.
    const auto lifted = [this](uint32_t code) {
        return std::ranges::any_of(_lifted, [code](const KeyStep& s) { return s.code == code; });
    };
    KeySteps steps;
    for (const auto& [code, held] : _held) {
        if (!lifted(code)) steps.push_back({code, false, held.flags});
    }
    // A modifier whose key the viewer held went up with the held keys.
    for (size_t m = 0; m < _modifiers.size(); ++m) {
        if (_holds[m] > 0 && !own_held(int(m)) && !lifted(_modifiers[m].code))
            steps.push_back({_modifiers[m].code, false, 0});
        _holds[m] = 0;
    }
    _held.clear();
    _lifted.clear();
    _newest.reset();
    return steps;
}

KeySteps HoldLedger::press_elsewhere() {
    KeySteps steps;
    restore(std::nullopt, steps);
    _newest.reset();
    return steps;
}

} // namespace vesk::capture
