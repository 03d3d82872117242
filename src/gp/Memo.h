#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/Invariant.h"
#include "gp/LargeBuffer.h"
#include "gp/Mix.h"
#include "gp/Operators.h"

namespace korvane::gp {

// The name of an output vector in the value cache's operation memo: one
// operation with everything its result depends on, so that equal keys always
// mean equal vectors. A key is exact, never a hash:
//   a variable      the variable's index
//   a constant      the bits of its value
//   a failing leaf  nothing more (every sample fails)
//   an operator     the ids of its one or two operand vectors
//
// It packs into two words. The constructors (pack) and the accessors (unpack)
// below are the only code that knows the layout:
//   word 0  bit 63 always set, so that no key is all zero (the empty memo slot);
//           the operation in bits 40..47; a variable's index or the first
//           operand in bits 0..31
//   word 1  the second operand, or the bits of a constant; else 0
class MemoKey {
public:
    // The empty key, which names nothing.
    constexpr MemoKey() noexcept = default;

    static constexpr MemoKey Variable(int index) noexcept {
        KORVANE_INVARIANT(index >= 0 && index < kInputVarCount, "a variable's index is one of x1..x30");
        return MemoKey(Op::Var, static_cast<uint32_t>(index), 0);
    }
    static constexpr MemoKey Constant(double value) noexcept {
        return MemoKey(Op::Const, 0, std::bit_cast<uint64_t>(value));
    }
    // A leaf or node that fails on every sample (Op::BadLeaf, Op::Malformed).
    static constexpr MemoKey Failing(Op op) noexcept {
        KORVANE_INVARIANT(op == Op::BadLeaf || op == Op::Malformed, "only these operations always fail");
        return MemoKey(op, 0, 0);
    }
    // An operator on stored vectors; `second` is ignored for a unary one.
    static constexpr MemoKey Operator(Op op, uint32_t first, uint32_t second) noexcept {
        KORVANE_INVARIANT(IsUnary(op) || IsBinary(op), "an operator key needs an operator");
        return MemoKey(op, first, IsBinary(op) ? second : 0);
    }
    // The key of a leaf decoded by DecodeNode.
    static constexpr MemoKey Leaf(const DecodedNode& d) noexcept {
        if (d.op == Op::Var) return Variable(d.var);
        if (d.op == Op::Const) return Constant(d.value);
        return Failing(d.op);
    }

    constexpr bool Empty() const noexcept { return m_word0 == 0; }
    constexpr Op Operation() const noexcept { return static_cast<Op>((m_word0 >> kOpShift) & 0xFF); }
    // 2 for binary operators, 1 for unary ones, 0 for leaves.
    constexpr int OperandCount() const noexcept {
        return IsBinary(Operation()) ? 2 : IsUnary(Operation()) ? 1 : 0;
    }
    // Operand `i` (0 or 1, below OperandCount()).
    constexpr uint32_t Operand(int i) const noexcept {
        KORVANE_INVARIANT(i >= 0 && i < OperandCount(), "only operators have operands");
        return static_cast<uint32_t>(i == 0 ? m_word0 : m_word1);
    }
    constexpr int VariableIndex() const noexcept {
        KORVANE_INVARIANT(Operation() == Op::Var, "only a variable key has an index");
        return static_cast<int>(static_cast<uint32_t>(m_word0));
    }
    constexpr double ConstantValue() const noexcept {
        KORVANE_INVARIANT(Operation() == Op::Const, "only a constant key has a value");
        return std::bit_cast<double>(m_word1);
    }

    constexpr bool operator==(const MemoKey&) const noexcept = default;

    constexpr uint64_t Hash() const noexcept {
        return Mix64(m_word0 ^ Mix64(m_word1 + 0x9E3779B97F4A7C15ull));
    }

private:
    static constexpr uint64_t kMarker = uint64_t{1} << 63;
    static constexpr int kOpShift = 40;

    constexpr MemoKey(Op op, uint32_t first, uint64_t word1) noexcept
        : m_word0(kMarker | (uint64_t{static_cast<uint8_t>(op)} << kOpShift) | first), m_word1(word1) {}

    uint64_t m_word0 = 0;
    uint64_t m_word1 = 0;
};

// The operation memo: a map from MemoKey to the id of the stored vector it
// names, by open addressing with linear probing. Slots are never removed one
// by one; the table is rebuilt instead (when it grows, and when the store is
// compacted), through a spare table kept from the rebuild before.
class MemoTable {
public:
    // A table has at least this many slots per entry, so that probes stay short.
    static constexpr std::size_t kSlotsPerEntry = 2;
    static constexpr std::size_t kInitialSlots = 1024;

    MemoTable() { Clear(); }

    std::optional<uint32_t> Find(const MemoKey& key) const noexcept {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = key.Hash() & mask;; i = (i + 1) & mask) {
            const Entry& e = m_slots[i];
            if (e.key.Empty()) return std::nullopt;
            if (e.key == key) return e.vid;
        }
    }

    // Adds a name; a key already there keeps its vector (two trees of a batch
    // may find the same operation, which names the same vector).
    void Insert(const MemoKey& key, uint32_t vid) {
        KORVANE_INVARIANT(!key.Empty(), "the empty key names nothing");
        if ((m_used + 1) * kSlotsPerEntry > m_slots.size()) RebuildInto(m_slots.size() * 2, Keep{});
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = key.Hash() & mask;
        for (; !m_slots[i].key.Empty(); i = (i + 1) & mask)
            if (m_slots[i].key == key) return;
        m_slots[i] = {key, vid};
        ++m_used;
    }

    // Rebuilds the table with the entries for which `rename(key, vid)`
    // returns true; it may change both on the way. The table takes the size
    // the survivors need (a quarter full), however large it had grown: a
    // thinned memo whose slots are close together misses the processor's
    // caches far less often than the same names spread over the old table.
    template <class Rename>
    void Rebuild(Rename rename) {
        m_spare.clear();
        for (Entry e : m_slots)
            if (!e.key.Empty() && rename(e.key, e.vid)) m_spare.push_back(e);
        const std::size_t slots = std::max(kInitialSlots, std::bit_ceil(m_spare.size() * kSlotsPerEntry * 2));
        m_slots.assign(slots, Entry{});
        m_used = 0;
        for (const Entry& e : m_spare) Insert(e.key, e.vid);
    }

    // Back to an empty table of the initial size.
    void Clear() {
        m_slots.assign(kInitialSlots, Entry{});
        m_used = 0;
    }

    std::size_t Size() const noexcept { return m_used; }
    std::size_t Bytes() const noexcept { return (m_slots.capacity() + m_spare.capacity()) * sizeof(Entry); }

    // Calls f(key, vid) for every entry.
    template <class F>
    void ForEach(F f) const {
        for (const Entry& e : m_slots)
            if (!e.key.Empty()) f(e.key, e.vid);
    }

private:
    struct Entry {
        MemoKey key;
        uint32_t vid = 0;
    };
    struct Keep {
        bool operator()(MemoKey&, uint32_t&) const noexcept { return true; }
    };

    template <class Rename>
    void RebuildInto(std::size_t slots, Rename rename) {
        KORVANE_INVARIANT(std::has_single_bit(slots), "probing masks the hash with the table's size");
        // The old table becomes the spare.
        m_spare.assign(slots, Entry{});
        m_spare.swap(m_slots);
        m_used = 0;
        for (Entry e : m_spare)
            if (!e.key.Empty() && rename(e.key, e.vid)) Insert(e.key, e.vid);
    }

    LargeVector<Entry> m_slots;
    // The table before the last growth, or the survivors of the last rebuild:
    // memory kept for the next, so that tens of megabytes are not given back
    // to the system only to be faulted in again.
    LargeVector<Entry> m_spare;
    std::size_t m_used = 0;
};

}  // namespace korvane::gp
