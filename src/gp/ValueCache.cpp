#include "gp/ValueCache.h"

#include <algorithm>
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

uint64_t MakeKey1(Op op, uint64_t a) noexcept {
    return kKeyMarker | (uint64_t{static_cast<uint8_t>(op)} << 40) | a;
}

// Each kernel applies one operator to every sample; a sample on which an
// operand failed fails too. Returns whether any sample failed.
template <Op op>
bool BinaryKernel(const double* l, const unsigned char* fl, const double* r, const unsigned char* fr,
                  bool anyIn, double* out, unsigned char* fo, std::size_t begin, std::size_t end) noexcept {
    unsigned char any = 0;
    for (std::size_t i = begin; i < end; ++i) {
        double v;
        const bool ok = !(anyIn && (fl[i] | fr[i])) && Apply<op>(l[i], r[i], v);
        out[i] = ok ? v : 0.0;
        fo[i] = ok ? 0 : 1;
        any |= fo[i];
    }
    return any != 0;
}

template <Op op>
bool UnaryKernel(const double* x, const unsigned char* fx, bool anyIn, double* out, unsigned char* fo,
                 std::size_t begin, std::size_t end) noexcept {
    unsigned char any = 0;
    for (std::size_t i = begin; i < end; ++i) {
        double v;
        const bool ok = !(anyIn && fx[i]) && Apply<op>(0.0, x[i], v);
        out[i] = ok ? v : 0.0;
        fo[i] = ok ? 0 : 1;
        any |= fo[i];
    }
    return any != 0;
}

// One operator over a range of samples; the unit of work the split worker shares.
struct KernelJob {
    Op op;
    const double* l;
    const unsigned char* fl;
    const double* r;
    const unsigned char* fr;
    bool anyIn;
    double* out;
    unsigned char* fo;
};

bool RunKernelJob(void* context, std::size_t begin, std::size_t end) {
    auto& j = *static_cast<KernelJob*>(context);
    bool any = false;
    switch (j.op) {
#define KORVANE_BIN(OP) \
    case Op::OP: any = BinaryKernel<Op::OP>(j.l, j.fl, j.r, j.fr, j.anyIn, j.out, j.fo, begin, end); break;
        KORVANE_BIN(Add)
        KORVANE_BIN(Sub)
        KORVANE_BIN(Mul)
        KORVANE_BIN(Div)
        KORVANE_BIN(Max2)
        KORVANE_BIN(Min2)
        KORVANE_BIN(Avg2)
        KORVANE_BIN(UnknownBinary)
#undef KORVANE_BIN
#define KORVANE_UN(OP) \
    case Op::OP: any = UnaryKernel<Op::OP>(j.r, j.fr, j.anyIn, j.out, j.fo, begin, end); break;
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
    return any;
}

// Operators that go through the extended-precision library: worth sharing
// between two threads. The rest cost about a nanosecond per sample.
constexpr bool IsExpensive(Op op) noexcept {
    switch (op) {
        case Op::Exp: case Op::Ln: case Op::Log10: case Op::Pow2: case Op::Pow3: case Op::Cbrt:
        case Op::Sin: case Op::Cos: case Op::Atan: case Op::Exp10: return true;
        default: return false;
    }
}

}  // namespace

ValueCache::ValueCache(const SampleSet& samples, std::size_t capacityBytes, int threads)
    : m_samples(samples), m_n(samples.size()), m_stamp(NewStamp()) {
    const std::size_t perVector = m_n * (sizeof(double) + 1) + 64;
    m_capacity = std::max<std::size_t>(kBlockVectors, capacityBytes / perVector);
    RehashContent(1024);
    RehashMemo(1024);
    if (threads > 1) m_splitter = std::make_unique<SplitWorker>();
}

std::size_t ValueCache::Bytes() const noexcept {
    return (m_valueBlocks.size() * kBlockVectors + m_tempValues.size()) * m_n * (sizeof(double) + 1) +
           m_anyFailed.capacity() + m_hash.capacity() * sizeof(uint64_t) + m_scored.capacity() +
           m_scores.capacity() * sizeof(Scores) + m_contentSlots.capacity() * sizeof(int64_t) +
           m_memo.capacity() * sizeof(MemoEntry);
}

double* ValueCache::StoreValues(uint32_t vid) const noexcept {
    return m_valueBlocks[vid / kBlockVectors].get() + (vid % kBlockVectors) * m_n;
}

unsigned char* ValueCache::StoreFailed(uint32_t vid) const noexcept {
    return m_failedBlocks[vid / kBlockVectors].get() + (vid % kBlockVectors) * m_n;
}

const double* ValueCache::Values(Ref r) const noexcept {
    return r.temp ? m_tempValues[r.index].get() : StoreValues(r.index);
}

const unsigned char* ValueCache::Failed(Ref r) const noexcept {
    return r.temp ? m_tempFailed[r.index].get() : StoreFailed(r.index);
}

bool ValueCache::AnyFailed(Ref r) const noexcept {
    return r.temp ? m_tempAny[r.index] != 0 : m_anyFailed[r.index] != 0;
}

bool ValueCache::Uniform(Ref r) const noexcept {
    return r.temp ? m_tempUniform[r.index] != 0 : m_uniform[r.index] != 0;
}

uint32_t ValueCache::AcquireTemp() {
    if (!m_freeTemps.empty()) {
        const uint32_t t = m_freeTemps.back();
        m_freeTemps.pop_back();
        return t;
    }
    m_tempValues.push_back(std::make_unique_for_overwrite<double[]>(m_n));
    m_tempFailed.push_back(std::make_unique_for_overwrite<unsigned char[]>(m_n));
    m_tempAny.push_back(0);
    m_tempUniform.push_back(0);
    return static_cast<uint32_t>(m_tempValues.size() - 1);
}

void ValueCache::ReleaseTemp(Ref r) {
    if (r.temp) m_freeTemps.push_back(r.index);
}

uint64_t ValueCache::HashVector(const double* values, const unsigned char* failed) const noexcept {
    // Four independent lanes keep the multiplier busy; failure flags are
    // hashed eight at a time.
    uint64_t h[4] = {0x243F6A8885A308D3ull ^ m_n, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                     0x082EFA98EC4E6C89ull};
    std::size_t i = 0;
    for (; i + 4 <= m_n; i += 4)
        for (std::size_t k = 0; k < 4; ++k)
            h[k] = (h[k] ^ std::bit_cast<uint64_t>(values[i + k])) * 0x9E3779B97F4A7C15ull;
    for (; i < m_n; ++i) h[0] = (h[0] ^ std::bit_cast<uint64_t>(values[i])) * 0x9E3779B97F4A7C15ull;
    for (i = 0; i + 8 <= m_n; i += 8) {
        uint64_t word;
        std::memcpy(&word, failed + i, 8);
        h[i / 8 % 4] = (h[i / 8 % 4] ^ word) * 0xC2B2AE3D27D4EB4Full;
    }
    for (; i < m_n; ++i) h[1] = (h[1] ^ failed[i]) * 0xC2B2AE3D27D4EB4Full;
    return Mix(h[0] ^ Mix(h[1] ^ Mix(h[2] ^ Mix(h[3]))));
}

int64_t ValueCache::FindContent(uint64_t hash, const double* values, const unsigned char* failed) const {
    const std::size_t mask = m_contentSlots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const int64_t slot = m_contentSlots[i];
        if (slot == 0) return -1;
        const auto vid = static_cast<uint32_t>(slot - 1);
        if (m_hash[vid] == hash && std::memcmp(StoreValues(vid), values, m_n * sizeof(double)) == 0 &&
            std::memcmp(StoreFailed(vid), failed, m_n) == 0)
            return vid;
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
    for (std::size_t vid = 0; vid < m_count; ++vid) InsertContent(m_hash[vid], static_cast<uint32_t>(vid));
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

uint32_t ValueCache::CommitSlot(bool anyFailed, bool uniform, uint64_t hash) {
    const auto vid = static_cast<uint32_t>(m_count++);
    m_anyFailed.push_back(anyFailed ? 1 : 0);
    m_uniform.push_back(uniform ? 1 : 0);
    m_hash.push_back(hash);
    m_scored.push_back(0);
    m_scores.emplace_back();
    InsertContent(hash, vid);
    m_peakBytes = std::max(m_peakBytes, Bytes());
    return vid;
}

void ValueCache::RunKernel(const DecodedNode& d, const Ref* kids, double* out, unsigned char* fo, bool& any) {
    KernelJob job{d.op, nullptr, nullptr, nullptr, nullptr, false, out, fo};
    if (IsBinary(d.op)) {
        job.l = Values(kids[0]);
        job.fl = Failed(kids[0]);
        job.r = Values(kids[1]);
        job.fr = Failed(kids[1]);
        job.anyIn = AnyFailed(kids[0]) || AnyFailed(kids[1]);
    } else {
        job.r = Values(kids[0]);
        job.fr = Failed(kids[0]);
        job.anyIn = AnyFailed(kids[0]);
    }
    const bool uniformIn = Uniform(kids[0]) && (!IsBinary(d.op) || Uniform(kids[1]));
    if (uniformIn) {
        // Every sample sees the same operands (a subtree of constants): one
        // evaluation serves them all.
        any = RunKernelJob(&job, 0, 1);
        std::fill(out + 1, out + m_n, out[0]);
        std::fill(fo + 1, fo + m_n, fo[0]);
    } else if (m_splitter && IsExpensive(d.op) && m_n >= 32)
        any = m_splitter->Run(RunKernelJob, &job, m_n, std::max<std::size_t>(8, m_n / 8));
    else
        any = RunKernelJob(&job, 0, m_n);
}

ValueCache::Ref ValueCache::Compute(const DecodedNode& d, const Ref* kids, int kidCount, bool haveKey,
                                    uint64_t k1, uint64_t k2) {
    // Compute straight into the next free slot of the store when there is
    // one; it becomes a stored vector unless its content is already there.
    const bool intoStore = m_count < m_capacity;
    uint32_t temp = 0;
    double* out;
    unsigned char* fo;
    if (intoStore) {
        if (m_count / kBlockVectors >= m_valueBlocks.size()) {
            m_valueBlocks.push_back(std::make_unique_for_overwrite<double[]>(kBlockVectors * m_n));
            m_failedBlocks.push_back(std::make_unique_for_overwrite<unsigned char[]>(kBlockVectors * m_n));
        }
        out = StoreValues(static_cast<uint32_t>(m_count));
        fo = StoreFailed(static_cast<uint32_t>(m_count));
    } else {
        temp = AcquireTemp();
        out = m_tempValues[temp].get();
        fo = m_tempFailed[temp].get();
    }
    const std::size_t n = m_n;
    bool any = false;
    if (d.op == Op::Var) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = d.var < 9 ? m_samples[i].x[static_cast<std::size_t>(d.var)] : 0.0;
        std::fill(fo, fo + n, 0);
    } else if (d.op == Op::Const) {
        std::fill(out, out + n, d.value);
        std::fill(fo, fo + n, 0);
    } else if ((IsBinary(d.op) && kidCount == 2) || (IsUnary(d.op) && kidCount == 1)) {
        RunKernel(d, kids, out, fo, any);
    } else {
        // Bad leaf text, malformed node or missing operand: fails everywhere.
        std::fill(out, out + n, 0.0);
        std::fill(fo, fo + n, 1);
        any = true;
    }
    bool uniform = true;
    for (std::size_t i = 1; i < n && uniform; ++i)
        uniform = std::bit_cast<uint64_t>(out[i]) == std::bit_cast<uint64_t>(out[0]) && fo[i] == fo[0];

    const uint64_t hash = HashVector(out, fo);
    Ref result;
    if (const int64_t same = FindContent(hash, out, fo); same >= 0) {
        // Seen before under another name: reuse it.
        if (!intoStore) m_freeTemps.push_back(temp);
        result = Ref{static_cast<uint32_t>(same), false};
    } else if (intoStore) {
        result = Ref{CommitSlot(any, uniform, hash), false};
    } else {
        m_tempAny[temp] = any ? 1 : 0;
        m_tempUniform[temp] = uniform ? 1 : 0;
        result = Ref{temp, true};
    }
    if (haveKey && !result.temp) InsertMemo(k1, k2, result.index);
    return result;
}

ValueCache::Ref ValueCache::EvaluateNode(TBiTreeNode* node, const Ref* kids, int kidCount) {
    DecodedNode d = DecodeNode(node->Data_par, node->Data);
    // A node whose operands do not match its operand count cannot be computed.
    if ((IsBinary(d.op) && kidCount != 2) || (IsUnary(d.op) && kidCount != 1)) d.op = Op::Malformed;

    uint64_t k1 = MakeKey1(d.op, 0);
    uint64_t k2 = 0;
    bool haveKey = true;
    if (d.op == Op::Var) {
        k1 = MakeKey1(d.op, static_cast<uint64_t>(d.var));
    } else if (d.op == Op::Const) {
        k2 = std::bit_cast<uint64_t>(d.value);
    } else if (IsUnary(d.op)) {
        haveKey = !kids[0].temp;
        k1 = MakeKey1(d.op, kids[0].index);
    } else if (IsBinary(d.op)) {
        haveKey = !kids[0].temp && !kids[1].temp;
        k1 = MakeKey1(d.op, kids[0].index);
        k2 = kids[1].index;
    }

    Ref result;
    const auto var = static_cast<std::size_t>(d.var);
    if (d.op == Op::Var && m_varStamp[var] == m_stamp) {
        result = Ref{m_varVid[var], false};
    } else if (const int64_t hit = haveKey ? FindMemo(k1, k2) : -1; hit >= 0) {
        result = Ref{static_cast<uint32_t>(hit), false};
    } else {
        result = Compute(d, kids, kidCount, haveKey, k1, k2);
    }
    if (d.op == Op::Var && !result.temp) {
        m_varVid[var] = result.index;
        m_varStamp[var] = m_stamp;
    }
    for (int i = 0; i < kidCount; ++i) ReleaseTemp(kids[i]);
    if (!result.temp) {
        node->vid = result.index;
        node->vidStamp = m_stamp;
    }
    return result;
}

ValueCache::Ref ValueCache::EvaluateTreeRef(TBiTreeNode* root) {
    m_frames.clear();
    m_results.clear();
    m_frames.push_back({root, -1});
    while (!m_frames.empty()) {
        Frame& f = m_frames.back();
        TBiTreeNode* node = f.node;
        if (f.kids < 0) {
            if (node->vidStamp == m_stamp) {
                m_results.push_back(Ref{node->vid, false});
                m_frames.pop_back();
                continue;
            }
            if (node->Data_par == 2 && node->lChild && node->rChild) {
                f.kids = 2;
                m_frames.push_back({node->rChild, -1});
                m_frames.push_back({node->lChild, -1});
                continue;
            }
            if (node->Data_par == 1 && node->rChild) {
                f.kids = 1;
                m_frames.push_back({node->rChild, -1});
                continue;
            }
            f.kids = 0;
        }
        const int kidCount = f.kids;
        Ref kids[2];
        for (int i = kidCount - 1; i >= 0; --i) {
            kids[i] = m_results.back();
            m_results.pop_back();
        }
        m_frames.pop_back();
        m_results.push_back(EvaluateNode(node, kids, kidCount));
    }
    return m_results.back();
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
    m_anyFailed.clear();
    m_uniform.clear();
    m_hash.clear();
    m_scored.clear();
    m_scores.clear();
    RehashContent(1024);
    m_memo.assign(1024, MemoEntry{});
    m_memoUsed = 0;
}

void ValueCache::MaybeCompact(const std::vector<TBiTreeNode*>& liveRoots) {
    // Names of vectors (memo entries) can pile up without new vectors when
    // results keep turning out equal to stored ones: they count as well.
    if (m_count * 4 < m_capacity * 3 && m_memoUsed < m_capacity * 4) return;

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
            if (node->vidStamp == m_stamp && remap[node->vid] == kDead) {
                remap[node->vid] = 0;
                ++live;
            }
            if (node->lChild) stack.push_back(node->lChild);
            if (node->rChild) stack.push_back(node->rChild);
        }
    }
    if (live * 2 > m_capacity) {
        // The live trees alone fill most of the store: start over rather than
        // compacting again and again.
        Flush();
        return;
    }

    // Slide the live vectors down, keeping their order.
    uint32_t next = 0;
    for (uint32_t vid = 0; vid < m_count; ++vid) {
        if (remap[vid] == kDead) continue;
        remap[vid] = next;
        if (next != vid) {
            std::memcpy(StoreValues(next), StoreValues(vid), m_n * sizeof(double));
            std::memcpy(StoreFailed(next), StoreFailed(vid), m_n);
            m_anyFailed[next] = m_anyFailed[vid];
            m_uniform[next] = m_uniform[vid];
            m_hash[next] = m_hash[vid];
            m_scored[next] = m_scored[vid];
            m_scores[next] = m_scores[vid];
        }
        ++next;
    }
    const std::size_t oldCount = m_count;
    m_count = next;
    m_anyFailed.resize(m_count);
    m_uniform.resize(m_count);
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
            k1 = MakeKey1(op, remap[a]);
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
