/*
 * Holds storage state as two words: flags carry the current bit values, and mask records which
 * bits have been assigned either way. A cleared bit that was assigned therefore differs from one
 * never assigned. Changes use the same pair and are merged with apply.
 */
#pragma once

#include <QtGlobal>

namespace Nimbra::Storage {

// An object's storage state: flags, and a mask of every bit ever assigned.
// A change is written the same way: the value in flags, the bits it assigns
// in mask.
struct ObjectState
{
    enum Bit : quint32 {
        Imported = 1,
        Remote = 2,
        Received = 4,
        Stored = 8,
    };

    quint32 flags = 0;
    quint32 mask = 0;

    ObjectState() = default;
    explicit ObjectState(quint32 value)
        : flags(value)
        , mask(value)
    {
    }
    ObjectState(quint32 value, quint32 changedBits)
        : flags(value)
        , mask(changedBits)
    {
    }

    void apply(const ObjectState &change)
    {
        // Bits in the change's mask take the change's value; the others keep theirs. Flags 5 with
        // mask 5, given a change of flags 8 and mask 12, gives flags 9 and mask 13.
        flags = (flags & ~change.mask) | change.flags;
        mask |= change.mask;
    }
    // The mask is kept, so the removed bits read as assigned off.
    ObjectState without(quint32 bits) const { return ObjectState(flags & ~bits, mask); }

    bool hasLocalData() const { return (flags & (Imported | Received | Stored)) != 0; }
    bool isRemoteOnly() const { return (flags & (Imported | Remote | Received | Stored)) == Remote; }
    bool isStored() const { return (flags & Stored) != 0; }
    bool isConsistent() const { return (flags & ~mask) == 0; }

    static bool switchedOn(quint32 oldFlags, quint32 newFlags, quint32 bit) { return (newFlags & ~oldFlags & bit) != 0; }
    static bool switchedOff(quint32 oldFlags, const ObjectState &state, quint32 bit)
    {
        // True only when the bit was on before and the state explicitly assigns it off; a bit
        // absent from the mask is not a switch-off.
        return (~state.flags & state.mask & oldFlags & bit) != 0;
    }

    // The mask goes in the high 32 bits and the flags in the low 32; fromValue reverses this.
    quint64 toValue() const { return quint64(mask) << 32 | flags; }
    static ObjectState fromValue(quint64 value) { return ObjectState(quint32(value), quint32(value >> 32)); }

    bool operator==(const ObjectState &other) const { return flags == other.flags && mask == other.mask; }
    bool operator!=(const ObjectState &other) const { return !(*this == other); }
};

} // namespace Nimbra::Storage
