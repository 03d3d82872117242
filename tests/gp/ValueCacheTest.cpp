// The parts of the value cache one by one: the invariant checks, the memo key
// and table, and the vector store. The cache as a whole is checked against the
// plain tree walk in FastPathTest.cpp and GpRunTest.cpp.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "common/Invariant.h"
#include "gp/Memo.h"
#include "gp/VectorStore.h"

namespace korvane::gp {
namespace {

// The condition counts its own calls in `evaluated`, so the first check shows whether the macro
// evaluates it at all. The death check runs only when kCheckInvariants is true, because in other
// builds nothing would abort.
TEST(Invariant, IsCheckedOnlyInBuildsThatCheckInvariants) {
    int evaluated = 0;
    auto holds = [&] {
        ++evaluated;
        return true;
    };
    KORVANE_INVARIANT(holds(), "a true condition passes");
    EXPECT_EQ(evaluated, kCheckInvariants ? 1 : 0) << "elsewhere the condition is not even evaluated";
    if constexpr (kCheckInvariants) {
        // The threadsafe style runs each death statement in a newly executed copy of the test
        // binary instead of a plain fork of the current process.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // `evaluated` is 1 at this point, so `two` is 2 and `two == 3` is false. The expected
        // output shows the message followed by the condition's source in parentheses; the
        // backslashes escape those parentheses in the regex.
        const int two = evaluated + 1;
        EXPECT_DEATH(KORVANE_INVARIANT(two == 3, "two is three"),
                     "invariant broken: two is three \\(two == 3\\)");
    }
}

// The largest uint32_t, used to check that an operand id at the very top of its range survives
// packing into a key.
constexpr uint32_t kMaxId = std::numeric_limits<uint32_t>::max();

// Pairs a key from one of MemoKey's factories with the operation and operand ids it must unpack
// to: none for leaves, one for unary operators and two for binary ones.
struct KeyCase {
    const char* what;
    MemoKey key;
    Op op;
    std::vector<uint32_t> operands;
};

// Every entry must differ from every other, which the pairwise test relies on. Near misses sit
// side by side: 0 beside -0, "1 + 2" beside "2 + 1", and Sqrt of 7 beside Avg2 of 7 and 0.
std::vector<KeyCase> KeyCases() {
    return {
        {"x1", MemoKey::Variable(0), Op::Var, {}},
        {"x30", MemoKey::Variable(29), Op::Var, {}},
        {"0", MemoKey::Constant(0.0), Op::Const, {}},
        {"-0", MemoKey::Constant(-0.0), Op::Const, {}},
        {"1.5", MemoKey::Constant(1.5), Op::Const, {}},
        {"-1E308", MemoKey::Constant(-1e308), Op::Const, {}},
        {"smallest subnormal", MemoKey::Constant(std::numeric_limits<double>::denorm_min()), Op::Const, {}},
        {"bad leaf", MemoKey::Failing(Op::BadLeaf), Op::BadLeaf, {}},
        {"malformed", MemoKey::Failing(Op::Malformed), Op::Malformed, {}},
        {"sqrt of 0", MemoKey::Operator(Op::Sqrt, 0, 0), Op::Sqrt, {0}},
        {"sqrt of 7", MemoKey::Operator(Op::Sqrt, 7, 0), Op::Sqrt, {7}},
        {"compt of the last id", MemoKey::Operator(Op::Compt, kMaxId, 0), Op::Compt, {kMaxId}},
        {"unknown unary of 3", MemoKey::Operator(Op::UnknownUnary, 3, 0), Op::UnknownUnary, {3}},
        {"0 + 0", MemoKey::Operator(Op::Add, 0, 0), Op::Add, {0, 0}},
        {"1 + 2", MemoKey::Operator(Op::Add, 1, 2), Op::Add, {1, 2}},
        {"2 + 1", MemoKey::Operator(Op::Add, 2, 1), Op::Add, {2, 1}},
        {"1 - 2", MemoKey::Operator(Op::Sub, 1, 2), Op::Sub, {1, 2}},
        {"avg2 of 7 and 0", MemoKey::Operator(Op::Avg2, 7, 0), Op::Avg2, {7, 0}},
        {"unknown binary of the last ids",
         MemoKey::Operator(Op::UnknownBinary, kMaxId, kMaxId),
         Op::UnknownBinary,
         {kMaxId, kMaxId}},
    };
}

TEST(MemoKey, UnpacksWhatWasPacked) {
    for (const KeyCase& c : KeyCases()) {
        SCOPED_TRACE(c.what);
        // No key built by a factory may look like the default-constructed empty key.
        EXPECT_FALSE(c.key.Empty());
        EXPECT_EQ(c.key.Operation(), c.op);
        // ASSERT rather than EXPECT, so that a wrong count stops the case before Operand is read
        // at an index the key does not have.
        ASSERT_EQ(c.key.OperandCount(), static_cast<int>(c.operands.size()));
        for (std::size_t i = 0; i < c.operands.size(); ++i)
            EXPECT_EQ(c.key.Operand(static_cast<int>(i)), c.operands[i]);
    }
    EXPECT_EQ(MemoKey::Variable(29).VariableIndex(), 29);
    // Bit patterns are compared instead of doubles, because == would treat -0.0 and 0.0 as equal;
    // the smallest subnormal must also come back exactly.
    for (double v : {0.0, -0.0, 1.5, -1e308, std::numeric_limits<double>::denorm_min()})
        EXPECT_EQ(std::bit_cast<uint64_t>(MemoKey::Constant(v).ConstantValue()), std::bit_cast<uint64_t>(v))
            << v;
    EXPECT_TRUE(MemoKey().Empty());
}

// Equality must hold only on the diagonal of the case table. For example, "1 + 2" must differ from
// "2 + 1" and "0" must differ from "-0".
TEST(MemoKey, DifferentOperationsHaveDifferentKeys) {
    const std::vector<KeyCase> cases = KeyCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (std::size_t j = 0; j < cases.size(); ++j)
            EXPECT_EQ(cases[i].key == cases[j].key, i == j) << cases[i].what << " / " << cases[j].what;
    // A unary key ignores the second operand it is given.
    EXPECT_EQ(MemoKey::Operator(Op::Sqrt, 7, 99), MemoKey::Operator(Op::Sqrt, 7, 0));
}

// Leaf, applied to what DecodeNode makes of the text, must give the same key the factories give.
// In these cases "x1" is index 0, "x30" is index 29, and both "x31" and non-numeric text become a
// bad leaf.
TEST(MemoKey, LeavesAreKeyedAsTheEvaluatorDecodesThem) {
    struct Case {
        const char* text;
        MemoKey key;
    };
    const Case cases[] = {
        {"x1", MemoKey::Variable(0)},           {"x30", MemoKey::Variable(29)},
        {"1.5", MemoKey::Constant(1.5)},        {"-0", MemoKey::Constant(-0.0)},
        {"abc", MemoKey::Failing(Op::BadLeaf)}, {"x31", MemoKey::Failing(Op::BadLeaf)},
    };
    for (const Case& c : cases) EXPECT_EQ(MemoKey::Leaf(DecodeNode(0, c.text)), c.key) << c.text;
}

TEST(MemoTable, FindsEveryNameThroughGrowthAndRebuild) {
    MemoTable memo;
    const uint32_t kNames = 5000;  // several times the initial room: the table grows on the way
    auto sum = [](uint32_t i) { return MemoKey::Operator(Op::Add, i, i + 1); };
    auto difference = [](uint32_t i) { return MemoKey::Operator(Op::Sub, i, i + 1); };
    for (uint32_t i = 0; i < kNames; ++i) memo.Insert(sum(i), i);
    memo.Insert(sum(0), 12345);  // a name met twice keeps its first vector
    // A size that is still kNames confirms that the repeated insert added no second entry.
    EXPECT_EQ(memo.Size(), kNames);
    // ASSERT stops at the first miss, so a broken table cannot flood the output with 5000
    // failures.
    for (uint32_t i = 0; i < kNames; ++i) ASSERT_EQ(memo.Find(sum(i)), i);
    // Operands (1, 0) were never inserted, since sum(1) is (1, 2); this shows that operand order
    // counts in a lookup.
    EXPECT_FALSE(memo.Find(MemoKey::Operator(Op::Add, 1, 0)));
    EXPECT_FALSE(memo.Find(difference(0)));

    // Keep the even ones, under other keys and ids.
    memo.Rebuild([&](MemoKey& key, uint32_t& vid) {
        // Returning false drops the entry. Ids equal i at insertion, so the odd ids are exactly
        // the odd i.
        if (vid % 2) return false;
        // The callback may rewrite both the key and the id in place: sum(i) becomes difference(i)
        // with id i + 1, which is what the loop below looks for.
        key = difference(key.Operand(0));
        vid += 1;
        return true;
    });
    // Of the ids 0 to 4999, the 2500 even ones survive.
    EXPECT_EQ(memo.Size(), kNames / 2);
    for (uint32_t i = 0; i < kNames; ++i) {
        EXPECT_FALSE(memo.Find(sum(i)));
        if (i % 2 == 0)
            ASSERT_EQ(memo.Find(difference(i)), i + 1);
        else
            ASSERT_FALSE(memo.Find(difference(i)));
    }
    // Clear must empty the table so that even a surviving entry is no longer found.
    memo.Clear();
    EXPECT_EQ(memo.Size(), 0u);
    EXPECT_FALSE(memo.Find(difference(0)));
}

// A vector of `n` samples: values i * scale, no failures.
struct TestVector {
    std::vector<double> values;
    // One flag per sample, nonzero meaning that sample failed; it goes with `values` into Hash,
    // Find and Append.
    std::vector<unsigned char> failed;
};
TestVector Ramp(std::size_t n, double scale) {
    TestVector v{std::vector<double>(n), std::vector<unsigned char>(n, 0)};
    for (std::size_t i = 0; i < n; ++i) v.values[i] = static_cast<double>(i) * scale;
    return v;
}

TEST(VectorStore, FindsVectorsByTheirExactContent) {
    constexpr std::size_t n = 13;  // not a multiple of the hash's strides
    // The second argument is the number of vectors the store holds before Full() turns true, as
    // the compaction test shows.
    VectorStore store(n, 64);
    const TestVector base = Ramp(n, 1.0);
    // Append takes a hash the caller computes with the store's own Hash over values and failure
    // flags, and returns the new vector's id.
    const uint32_t vid = store.Append(base.values.data(), base.failed.data(), {false, false},
                                      store.Hash(base.values.data(), base.failed.data()));

    struct Case {
        const char* what;
        TestVector vector;
        bool found;
    };
    std::vector<Case> cases;
    cases.push_back({"the same content", base, true});
    {
        TestVector v = base;
        // Sample 0 of the ramp is 0.0, so this changes only the sign bit; a lookup that compared
        // doubles would wrongly find the base vector.
        v.values[0] = -0.0;  // equal to 0.0, but not the same bits
        cases.push_back({"-0 for 0", v, false});
    }
    {
        TestVector v = base;
        v.failed[n - 1] = 1;
        cases.push_back({"one more failure", v, false});
    }
    {
        TestVector v = base;
        // nextafter moves 7.0 to the next larger double, the smallest change a value can undergo.
        v.values[7] = std::nextafter(v.values[7], 100.0);
        cases.push_back({"one value a bit off", v, false});
    }
    for (const Case& c : cases) {
        const uint64_t hash = store.Hash(c.vector.values.data(), c.vector.failed.data());
        // Find needs both the hash and the content, and a miss comes back as an empty optional.
        const auto got = store.Find(hash, c.vector.values.data(), c.vector.failed.data());
        EXPECT_EQ(got.has_value(), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(*got, vid) << c.what;
        }
    }
}

TEST(VectorStore, CompactionKeepsTheOrderAndContentOfWhatItKeeps) {
    constexpr std::size_t n = 8;
    const std::size_t kVectors = 3000;  // several times the initial index: it grows on the way
    VectorStore store(n, kVectors);
    std::vector<TestVector> vectors;
    for (std::size_t k = 0; k < kVectors; ++k) {
        TestVector v = Ramp(n, static_cast<double>(k) + 0.5);
        // Every third vector gets a failure at sample k % n, so the failed positions vary from one
        // vector to the next.
        v.failed[k % n] = k % 3 == 0;
        // anyFailed must read back as k % 3 == 0 after compaction, the same value given here.
        const VectorFacts facts{k % 3 == 0, false};
        const uint32_t vid = store.Append(v.values.data(), v.failed.data(), facts,
                                          store.Hash(v.values.data(), v.failed.data()));
        // Ids are handed out in append order starting from 0.
        ASSERT_EQ(vid, k);
        // Only every fifth vector gets scores, with fitness k, so that after compaction ScoresOf
        // can be checked both where scores exist and where they do not.
        if (k % 5 == 0) store.SetScores(vid, Scores{static_cast<double>(k), 0, 0});
        vectors.push_back(v);
    }
    EXPECT_TRUE(store.Full());

    std::vector<unsigned char> keep(kVectors);
    // Kept ids begin 0, 1, 5, 9, 10, 13, 15, …, so compaction should map 0→0, 1→1, 5→2 and 9→3.
    for (std::size_t k = 0; k < kVectors; ++k) keep[k] = k % 4 == 1 || k % 5 == 0;
    // The result has one entry per old id, holding the new id for a kept vector or nothing for a
    // dropped one.
    const std::vector<std::optional<uint32_t>> newId = store.Compact(keep);
    ASSERT_EQ(newId.size(), kVectors);
    uint32_t next = 0;
    // `next` counts the kept vectors in old-id order. Requiring each kept vector to get exactly
    // `next` proves that compaction keeps their relative order.
    for (std::size_t k = 0; k < kVectors; ++k) {
        const TestVector& v = vectors[k];
        const auto found =
            store.Find(store.Hash(v.values.data(), v.failed.data()), v.values.data(), v.failed.data());
        if (!keep[k]) {
            EXPECT_FALSE(newId[k]) << k;
            EXPECT_FALSE(found) << k;
            continue;
        }
        ASSERT_EQ(newId[k], next) << k;
        EXPECT_EQ(found, next) << k;
        EXPECT_EQ(store.Facts(next).anyFailed, k % 3 == 0) << k;
        EXPECT_EQ(store.ScoresOf(next).has_value(), k % 5 == 0) << k;
        if (k % 5 == 0) {
            EXPECT_EQ(store.ScoresOf(next)->fitness, static_cast<double>(k));
        }
        ++next;
    }
    EXPECT_EQ(store.Count(), next);
    store.CheckInvariants();

    store.Clear();
    EXPECT_EQ(store.Count(), 0u);
    // vectors[1] survived compaction (1 % 4 == 1), so failing to find it now shows that Clear
    // empties the index itself.
    const TestVector& first = vectors[1];
    EXPECT_FALSE(store.Find(store.Hash(first.values.data(), first.failed.data()), first.values.data(),
                            first.failed.data()));
}

}  // namespace
}  // namespace korvane::gp
