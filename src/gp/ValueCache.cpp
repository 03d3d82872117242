#include "gp/ValueCache.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace korvane::gp {

namespace {

std::atomic<uint32_t> g_nextStamp{1};

uint32_t NewStamp() noexcept {
    uint32_t s = g_nextStamp.fetch_add(1, std::memory_order_relaxed);
    if (s == 0) s = g_nextStamp.fetch_add(1, std::memory_order_relaxed);  // 0 means "never"
    return s;
}

constexpr uint64_t kKeyMarker = 1ull << 63;

uint64_t Mix(uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

uint64_t MemoHash(uint64_t k1, uint64_t k2) noexcept { return Mix(k1 ^ Mix(k2 + 0x9E3779B97F4A7C15ull)); }

Op KeyOp(uint64_t k1) noexcept { return static_cast<Op>((k1 >> 40) & 0xFF); }

template <Op op>
void BinaryKernel(const double* l, const unsigned char* fl, const double* r, const unsigned char* fr,
                  bool anyIn, double* out, unsigned char* fo, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        double v;
        if ((anyIn && (fl[i] | fr[i])) || !Apply<op>(l[i], r[i], v)) {
            out[i] = 0.0;
            fo[i] = 1;
        } else {
            out[i] = v;
            fo[i] = 0;
        }
    }
}

template <Op op>
void UnaryKernel(const double* x, const unsigned char* fx, bool anyIn, double* out, unsigned char* fo,
                 std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        double v;
        if ((anyIn && fx[i]) || !Apply<op>(0.0, x[i], v)) {
            out[i] = 0.0;
            fo[i] = 1;
        } else {
            out[i] = v;
            fo[i] = 0;
        }
    }
}

}  // namespace

ValueCache::ValueCache(const SampleSet& samples, std::size_t capacityBytes)
    : m_samples(samples), m_n(samples.size()), m_stamp(NewStamp()) {
    const std::size_t perVector = m_n * (sizeof(double) + 1) + 64;
    m_capacity = std::max<std::size_t>(64, capacityBytes / perVector);
    RehashContent(1024);
    RehashMemo(1024);
}

std::size_t ValueCache::Bytes() const noexcept {
    std::size_t temps = 0;
    for (const auto& t : m_tempValues) temps += t.capacity() * (sizeof(double) + 1);
    return m_values.capacity() * sizeof(double) + m_failed.capacity() + m_anyFailed.capacity() +
           m_hash.capacity() * sizeof(uint64_t) + m_scored.capacity() +
           m_scores.capacity() * sizeof(Scores) + m_contentSlots.capacity() * sizeof(int64_t) +
           m_memo.capacity() * sizeof(MemoEntry) + temps;
}

void ValueCache::UpdatePeak() noexcept { m_peakBytes = std::max(m_peakBytes, Bytes()); }

const double* ValueCache::Values(Ref r) const noexcept {
    return r.temp ? m_tempValues[r.index].data() : m_values.data() + std::size_t{r.index} * m_n;
}

const unsigned char* ValueCache::Failed(Ref r) const noexcept {
    return r.temp ? m_tempFailed[r.index].data() : m_failed.data() + std::size_t{r.index} * m_n;
}

bool ValueCache::AnyFailed(Ref r) const noexcept {
    return r.temp ? m_tempAnyFailed[r.index] != 0 : m_anyFailed[r.index] != 0;
}

uint32_t ValueCache::AcquireTemp() {
    if (!m_freeTemps.empty()) {
        const uint32_t t = m_freeTemps.back();
        m_freeTemps.pop_back();
        return t;
    }
    m_tempValues.emplace_back(m_n);
    m_tempFailed.emplace_back(m_n);
    m_tempAnyFailed.push_back(0);
    return static_cast<uint32_t>(m_tempValues.size() - 1);
}

void ValueCache::ReleaseTemp(Ref r) {
    if (r.temp) m_freeTemps.push_back(r.index);
}

uint64_t ValueCache::HashVector(const double* values, const unsigned char* failed) const noexcept {
    uint64_t h = 0x243F6A8885A308D3ull ^ m_n;
    for (std::size_t i = 0; i < m_n; ++i) {
        h = (h ^ std::bit_cast<uint64_t>(values[i])) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    uint64_t f = 0;
    for (std::size_t i = 0; i < m_n; ++i) f = (f * 31) ^ failed[i];
    return Mix(h ^ Mix(f));
}

int64_t ValueCache::FindContent(uint64_t hash, const double* values, const unsigned char* failed) const {
    const std::size_t mask = m_contentSlots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const int64_t slot = m_contentSlots[i];
        if (slot == 0) return -1;
        const auto vid = static_cast<std::size_t>(slot - 1);
        if (m_hash[vid] == hash &&
            std::memcmp(m_values.data() + vid * m_n, values, m_n * sizeof(double)) == 0 &&
            std::memcmp(m_failed.data() + vid * m_n, failed, m_n) == 0)
            return static_cast<int64_t>(vid);
    }
}

void ValueCache::InsertContent(uint64_t hash, uint32_t vid) {
    if ((m_contentUsed + 1) * 2 > m_contentSlots.size()) RehashContent(m_contentSlots.size() * 2);
    const std::size_t mask = m_contentSlots.size() - 1;
    std::size_t i = hash & mask;
    while (m_contentSlots[i] != 0) i = (i + 1) & mask;
    m_contentSlots[i] = int64_t{vid} + 1;
    ++m_contentUsed;
}

void ValueCache::RehashContent(std::size_t slots) {
    m_contentSlots.assign(slots, 0);
    m_contentUsed = 0;
    const std::size_t mask = slots - 1;
    for (std::size_t vid = 0; vid < m_count; ++vid) {
        std::size_t i = m_hash[vid] & mask;
        while (m_contentSlots[i] != 0) i = (i + 1) & mask;
        m_contentSlots[i] = static_cast<int64_t>(vid) + 1;
        ++m_contentUsed;
    }
}

int64_t ValueCache::FindMemo(uint64_t k1, uint64_t k2) const {
    const std::size_t mask = m_memo.size() - 1;
    for (std::size_t i = MemoHash(k1, k2) & mask;; i = (i + 1) & mask) {
        const MemoEntry& e = m_memo[i];
        if (e.k1 == 0) return -1;
        if (e.k1 == k1 && e.k2 == k2) return e.vid;
    }
}

void ValueCache::InsertMemo(uint64_t k1, uint64_t k2, uint32_t vid) {
    if ((m_memoUsed + 1) * 2 > m_memo.size()) RehashMemo(m_memo.size() * 2);
    const std::size_t mask = m_memo.size() - 1;
    std::size_t i = MemoHash(k1, k2) & mask;
    while (m_memo[i].k1 != 0) i = (i + 1) & mask;
    m_memo[i] = {k1, k2, vid};
    ++m_memoUsed;
}

void ValueCache::RehashMemo(std::size_t slots) {
    std::vector<MemoEntry> old(slots);
    old.swap(m_memo);
    m_memoUsed = 0;
    for (const MemoEntry& e : old)
        if (e.k1 != 0) InsertMemo(e.k1, e.k2, e.vid);
}

uint32_t ValueCache::Commit(uint32_t temp, uint64_t hash) {
    const auto vid = static_cast<uint32_t>(m_count++);
    m_values.insert(m_values.end(), m_tempValues[temp].begin(), m_tempValues[temp].end());
    m_failed.insert(m_failed.end(), m_tempFailed[temp].begin(), m_tempFailed[temp].end());
    m_anyFailed.push_back(m_tempAnyFailed[temp]);
    m_hash.push_back(hash);
    m_scored.push_back(0);
    m_scores.emplace_back();
    InsertContent(hash, vid);
    UpdatePeak();
    return vid;
}

ValueCache::Ref ValueCache::Compute(const DecodedNode& d, const Ref* kids, int kidCount, bool haveKey,
                                    uint64_t k1, uint64_t k2) {
    const uint32_t t = AcquireTemp();
    double* out = m_tempValues[t].data();
    unsigned char* fo = m_tempFailed[t].data();
    const std::size_t n = m_n;

    if (d.op == Op::Var) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = d.var < 9 ? m_samples[i].x[static_cast<std::size_t>(d.var)] : 0.0;
        std::fill(fo, fo + n, 0);
    } else if (d.op == Op::Const) {
        std::fill(out, out + n, d.value);
        std::fill(fo, fo + n, 0);
    } else if (IsBinary(d.op) && kidCount == 2) {
        const double* l = Values(kids[0]);
        const double* r = Values(kids[1]);
        const unsigned char* fl = Failed(kids[0]);
        const unsigned char* fr = Failed(kids[1]);
        const bool anyIn = AnyFailed(kids[0]) || AnyFailed(kids[1]);
        switch (d.op) {
#define KORVANE_BIN(OP) \
    case Op::OP: BinaryKernel<Op::OP>(l, fl, r, fr, anyIn, out, fo, n); break;
            KORVANE_BIN(Add)
            KORVANE_BIN(Sub)
            KORVANE_BIN(Mul)
            KORVANE_BIN(Div)
            KORVANE_BIN(Max2)
            KORVANE_BIN(Min2)
            KORVANE_BIN(Avg2)
            KORVANE_BIN(UnknownBinary)
#undef KORVANE_BIN
            default: break;
        }
    } else if (IsUnary(d.op) && kidCount == 1) {
        const double* x = Values(kids[0]);
        const unsigned char* fx = Failed(kids[0]);
        const bool anyIn = AnyFailed(kids[0]);
        switch (d.op) {
#define KORVANE_UN(OP) \
    case Op::OP: UnaryKernel<Op::OP>(x, fx, anyIn, out, fo, n); break;
            KORVANE_UN(Sqrt)
            KORVANE_UN(Exp)
            KORVANE_UN(Ln)
            KORVANE_UN(Pow2)
            KORVANE_UN(Pow3)
            KORVANE_UN(Cbrt)
            KORVANE_UN(Sin)
            KORVANE_UN(Cos)
            KORVANE_UN(Atan)
            KORVANE_UN(Exp10)
            KORVANE_UN(Log10)
            KORVANE_UN(Compt)
            KORVANE_UN(UnknownUnary)
#undef KORVANE_UN
            default: break;
        }
    } else {
        // Bad leaf text, malformed node or missing operand: fails everywhere.
        std::fill(out, out + n, 0.0);
        std::fill(fo, fo + n, 1);
    }
    ++m_computed;
    m_tempAnyFailed[t] = std::any_of(fo, fo + n, [](unsigned char f) { return f != 0; }) ? 1 : 0;

    const uint64_t hash = HashVector(out, fo);
    Ref result{true, t};
    if (const int64_t existing = FindContent(hash, out, fo); existing >= 0) {
        ReleaseTemp(result);
        result = Ref{false, static_cast<uint32_t>(existing)};
    } else if (m_count < m_capacity) {
        const uint32_t vid = Commit(t, hash);
        ReleaseTemp(result);
        result = Ref{false, vid};
    }
    if (haveKey && !result.temp) InsertMemo(k1, k2, result.index);
    return result;
}

ValueCache::Ref ValueCache::EvaluateNode(TBiTreeNode* node, const Ref* kids, int kidCount) {
    DecodedNode d = DecodeNode(node->Data_par, node->Data);
    // A node whose operands do not match its operand count cannot be computed.
    if ((IsBinary(d.op) && kidCount != 2) || (IsUnary(d.op) && kidCount != 1)) d.op = Op::Malformed;

    uint64_t k1 = kKeyMarker | (uint64_t{static_cast<uint8_t>(d.op)} << 40);
    uint64_t k2 = 0;
    bool haveKey = true;
    if (d.op == Op::Var) {
        k1 |= static_cast<uint64_t>(d.var);
    } else if (d.op == Op::Const) {
        k2 = std::bit_cast<uint64_t>(d.value);
    } else if (IsUnary(d.op)) {
        haveKey = !kids[0].temp;
        k1 |= kids[0].index;
    } else if (IsBinary(d.op)) {
        haveKey = !kids[0].temp && !kids[1].temp;
        k1 |= kids[0].index;
        k2 = kids[1].index;
    }

    Ref result;
    if (int64_t hit = haveKey ? FindMemo(k1, k2) : -1; hit >= 0) {
        ++m_memoHits;
        result = Ref{false, static_cast<uint32_t>(hit)};
    } else {
        result = Compute(d, kids, kidCount, haveKey, k1, k2);
    }
    for (int i = 0; i < kidCount; ++i) ReleaseTemp(kids[i]);
    if (!result.temp) {
        node->vid = result.index;
        node->vidStamp = m_stamp;
    }
    return result;
}

ValueCache::Ref ValueCache::EvaluateTreeRef(TBiTreeNode* root) {
    struct Frame {
        TBiTreeNode* node;
        int kids;  // -1 until the children have been pushed
    };
    std::vector<Frame> frames{{root, -1}};
    std::vector<Ref> results;
    while (!frames.empty()) {
        Frame& f = frames.back();
        TBiTreeNode* node = f.node;
        if (f.kids < 0) {
            if (node->vidStamp == m_stamp) {
                results.push_back(Ref{false, node->vid});
                frames.pop_back();
                continue;
            }
            if (node->Data_par == 2 && node->lChild && node->rChild) {
                f.kids = 2;
                frames.push_back({node->rChild, -1});
                frames.push_back({node->lChild, -1});
                continue;
            }
            if (node->Data_par == 1 && node->rChild) {
                f.kids = 1;
                frames.push_back({node->rChild, -1});
                continue;
            }
            f.kids = 0;
        }
        const int kidCount = f.kids;
        Ref kids[2];
        for (int i = kidCount - 1; i >= 0; --i) {
            kids[i] = results.back();
            results.pop_back();
        }
        frames.pop_back();
        results.push_back(EvaluateNode(node, kids, kidCount));
    }
    return results.back();
}

Scores ValueCache::ScoreTree(TBiTreeNode* root) {
    const Ref r = EvaluateTreeRef(root);
    if (!r.temp && m_scored[r.index]) return m_scores[r.index];
    const Scores s = ScoreOutputs(Values(r), Failed(r), m_samples);
    if (r.temp) {
        ReleaseTemp(r);
    } else {
        m_scored[r.index] = 1;
        m_scores[r.index] = s;
    }
    return s;
}

void ValueCache::EvaluateAll(TBiTreeNode* root, std::vector<double>& values,
                             std::vector<unsigned char>& failed) {
    const Ref r = EvaluateTreeRef(root);
    values.assign(Values(r), Values(r) + m_n);
    failed.assign(Failed(r), Failed(r) + m_n);
    ReleaseTemp(r);
}

void ValueCache::Flush() {
    m_stamp = NewStamp();
    m_count = 0;
    m_values.clear();
    m_failed.clear();
    m_anyFailed.clear();
    m_hash.clear();
    m_scored.clear();
    m_scores.clear();
    RehashContent(1024);
    m_memo.assign(1024, MemoEntry{});
    m_memoUsed = 0;
}

void ValueCache::MaybeCompact(const std::vector<TBiTreeNode*>& liveRoots) {
    if (m_count * 4 < m_capacity * 3) return;

    // Mark the vectors that live trees still name.
    constexpr uint32_t kDead = UINT32_MAX;
    std::vector<uint32_t> remap(m_count, kDead);
    std::vector<TBiTreeNode*> stack;
    std::size_t live = 0;
    for (TBiTreeNode* root : liveRoots) {
        if (root) stack.push_back(root);
        while (!stack.empty()) {
            TBiTreeNode* node = stack.back();
            stack.pop_back();
            if (node->vidStamp != m_stamp) {
                // Not cached itself, but its subtrees may be.
                if (node->lChild) stack.push_back(node->lChild);
                if (node->rChild) stack.push_back(node->rChild);
                continue;
            }
            if (remap[node->vid] == kDead) {
                remap[node->vid] = 0;
                ++live;
            }
            if (node->lChild) stack.push_back(node->lChild);
            if (node->rChild) stack.push_back(node->rChild);
        }
    }
    if (live * 2 > m_capacity) {
        // The live trees alone fill most of the store: start over rather than
        // compacting again every generation.
        Flush();
        return;
    }

    // Slide the live vectors down, keeping their order.
    uint32_t next = 0;
    for (std::size_t vid = 0; vid < m_count; ++vid) {
        if (remap[vid] == kDead) continue;
        remap[vid] = next;
        if (next != vid) {
            std::memmove(m_values.data() + std::size_t{next} * m_n, m_values.data() + vid * m_n,
                         m_n * sizeof(double));
            std::memmove(m_failed.data() + std::size_t{next} * m_n, m_failed.data() + vid * m_n, m_n);
            m_anyFailed[next] = m_anyFailed[vid];
            m_hash[next] = m_hash[vid];
            m_scored[next] = m_scored[vid];
            m_scores[next] = m_scores[vid];
        }
        ++next;
    }
    const std::size_t oldCount = m_count;
    m_count = next;
    m_values.resize(m_count * m_n);
    m_failed.resize(m_count * m_n);
    m_anyFailed.resize(m_count);
    m_hash.resize(m_count);
    m_scored.resize(m_count);
    m_scores.resize(m_count);
    RehashContent(m_contentSlots.size());

    // Keep the memo entries whose operands and result all survived.
    std::vector<MemoEntry> old(m_memo.size());
    old.swap(m_memo);
    m_memoUsed = 0;
    for (const MemoEntry& e : old) {
        if (e.k1 == 0 || remap[e.vid] == kDead) continue;
        uint64_t k1 = e.k1;
        uint64_t k2 = e.k2;
        const Op op = KeyOp(k1);
        if (IsUnary(op) || IsBinary(op)) {
            const auto a = static_cast<uint32_t>(k1 & 0xFFFFFFFFull);
            if (a >= oldCount || remap[a] == kDead) continue;
            k1 = (k1 & ~0xFFFFFFFFull) | remap[a];
            if (IsBinary(op)) {
                if (k2 >= oldCount || remap[k2] == kDead) continue;
                k2 = remap[k2];
            }
        }
        InsertMemo(k1, k2, remap[e.vid]);
    }

    // Rename the vectors the live trees refer to under a fresh stamp, so that
    // any other tree still carrying old ids is simply recomputed.
    const uint32_t oldStamp = m_stamp;
    m_stamp = NewStamp();
    for (TBiTreeNode* root : liveRoots) {
        if (root) stack.push_back(root);
        while (!stack.empty()) {
            TBiTreeNode* node = stack.back();
            stack.pop_back();
            if (node->vidStamp == oldStamp) {
                node->vid = remap[node->vid];
                node->vidStamp = m_stamp;
            }
            if (node->lChild) stack.push_back(node->lChild);
            if (node->rChild) stack.push_back(node->rChild);
        }
    }
}

}  // namespace korvane::gp
