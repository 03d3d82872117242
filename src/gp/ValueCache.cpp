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
constexpr uint32_t kNone = UINT32_MAX;

uint64_t Mix(uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

uint64_t MemoHash(uint64_t k1, uint64_t k2) noexcept {
    return Mix(k1 ^ Mix(k2 + 0x9E3779B97F4A7C15ull));
}

Op KeyOp(uint64_t k1) noexcept {
    return static_cast<Op>((k1 >> 40) & 0xFF);
}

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

// One operator over a range of samples.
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

bool RunKernelJob(const KernelJob& j, std::size_t begin, std::size_t end) {
    bool any = false;
    switch (j.op) {
#define KORVANE_BIN(OP)                                                                     \
    case Op::OP:                                                                            \
        any = BinaryKernel<Op::OP>(j.l, j.fl, j.r, j.fr, j.anyIn, j.out, j.fo, begin, end); \
        break;
        KORVANE_BIN(Add)
        KORVANE_BIN(Sub)
        KORVANE_BIN(Mul)
        KORVANE_BIN(Div)
        KORVANE_BIN(Max2)
        KORVANE_BIN(Min2)
        KORVANE_BIN(Avg2)
        KORVANE_BIN(UnknownBinary)
#undef KORVANE_BIN
#define KORVANE_UN(OP)                                                          \
    case Op::OP:                                                                \
        any = UnaryKernel<Op::OP>(j.r, j.fr, j.anyIn, j.out, j.fo, begin, end); \
        break;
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
        default:
            break;
    }
    return any;
}

}  // namespace

// A thread's working space for one batch.
struct ValueCache::Worker {
    // Scratch vectors. A held one waits for the commit; the others go back to
    // the free list as soon as their parent has used them.
    std::vector<std::unique_ptr<double[]>> values;
    std::vector<std::unique_ptr<unsigned char[]>> failed;
    std::vector<unsigned char> any;
    std::vector<unsigned char> uniform;
    std::vector<unsigned char> held;
    std::vector<uint32_t> free;
    std::size_t heldCount = 0;
    std::size_t budget = 0;  // scratch vectors it may hold for the commit

    // What the commit adds: a new vector (scratch `scratch`), or (scratch
    // kNone) a new name (k1, k2) for the stored vector `vid`. The commit never
    // looks at trees, which the caller is already changing by then: a key that
    // names operands computed in the same batch holds their scratch indexes,
    // and the commit puts in their new ids.
    struct Pending {
        uint32_t scratch;
        uint32_t vid;
        uint64_t hash;
        uint64_t k1;
        uint64_t k2;
        bool keyed;        // k1 and k2 name stored operands
        bool localKid[2];  // which operands are scratch indexes held for the commit
    };
    std::vector<Pending> pending;
    std::vector<uint32_t> committedVid;  // per scratch vector, its id after the commit

    struct Frame {
        TBiTreeNode* node;
        int kids;  // -1 until the children have been pushed
    };
    std::vector<Frame> frames;
    std::vector<Ref> results;

    uint32_t Acquire(std::size_t n) {
        if (!free.empty()) {
            const uint32_t t = free.back();
            free.pop_back();
            return t;
        }
        values.push_back(std::make_unique_for_overwrite<double[]>(n));
        failed.push_back(std::make_unique_for_overwrite<unsigned char[]>(n));
        any.push_back(0);
        uniform.push_back(0);
        held.push_back(0);
        return static_cast<uint32_t>(values.size() - 1);
    }
    void Release(Ref r) {
        if (r.local && !held[r.index]) free.push_back(r.index);
    }
    void Hold(uint32_t t) {
        held[t] = 1;
        ++heldCount;
    }
    // After the commit every scratch vector is free again.
    void Reset() {
        free.clear();
        for (uint32_t t = 0; t < values.size(); ++t) {
            held[t] = 0;
            free.push_back(t);
        }
        heldCount = 0;
        pending.clear();
    }
    std::size_t Bytes(std::size_t n) const noexcept { return values.size() * n * (sizeof(double) + 1); }
};

ValueCache::ValueCache(const SampleSet& samples, std::size_t capacityBytes, int threads)
    : m_samples(samples), m_n(samples.size()), m_stamp(NewStamp()) {
    const std::size_t perVector = m_n * (sizeof(double) + 1) + 64;
    m_capacity = std::max<std::size_t>(256, capacityBytes / perVector);
    m_values = LargeArray<double>(m_capacity * m_n);
    m_failed = LargeArray<unsigned char>(m_capacity * m_n);
    RehashContent(1024);
    RehashMemo(1024);
    m_workers.push_back(std::make_unique<Worker>());
    if (threads > 1) {
        m_workers.push_back(std::make_unique<Worker>());
        m_helper = std::make_unique<SplitWorker>();
    }
}

ValueCache::~ValueCache() {
    Settle();
}

std::size_t ValueCache::Bytes() const noexcept {
    std::size_t scratch = 0;
    for (const auto& w : m_workers) scratch += w->Bytes(m_n);
    return m_highWater * m_n * (sizeof(double) + 1) + scratch + m_anyFailed.capacity() +
           m_uniform.capacity() + m_hash.capacity() * sizeof(uint64_t) + m_scored.capacity() +
           m_scores.capacity() * sizeof(Scores) + m_contentSlots.capacity() * sizeof(int64_t) +
           (m_memo.capacity() + m_memoSpare.capacity()) * sizeof(MemoEntry);
}

double* ValueCache::StoreValues(uint32_t vid) const noexcept {
    return m_values.data() + std::size_t{vid} * m_n;
}

unsigned char* ValueCache::StoreFailed(uint32_t vid) const noexcept {
    return m_failed.data() + std::size_t{vid} * m_n;
}

const double* ValueCache::Values(const Worker& w, Ref r) const noexcept {
    return r.local ? w.values[r.index].get() : StoreValues(r.index);
}

const unsigned char* ValueCache::Failed(const Worker& w, Ref r) const noexcept {
    return r.local ? w.failed[r.index].get() : StoreFailed(r.index);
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
    for (; m_memo[i].k1 != 0; i = (i + 1) & mask)
        if (m_memo[i].k1 == k1 && m_memo[i].k2 == k2) return;  // two trees of a batch found the same
    m_memo[i] = {k1, k2, vid};
    ++m_memoUsed;
}

void ValueCache::RehashMemo(std::size_t slots) {
    // The old table becomes the spare: a table of tens of megabytes is not
    // given back to the system only to be faulted in again at the next rehash.
    m_memoSpare.assign(slots, MemoEntry{});
    m_memoSpare.swap(m_memo);
    m_memoUsed = 0;
    for (const MemoEntry& e : m_memoSpare)
        if (e.k1 != 0) InsertMemo(e.k1, e.k2, e.vid);
}

void ValueCache::ComputeInto(Worker& w, uint32_t t, const DecodedNode& d, const Ref* kids, int kidCount) {
    double* out = w.values[t].get();
    unsigned char* fo = w.failed[t].get();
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
        auto anyFailed = [&](Ref r) { return r.local ? w.any[r.index] != 0 : m_anyFailed[r.index] != 0; };
        auto uniform = [&](Ref r) { return r.local ? w.uniform[r.index] != 0 : m_uniform[r.index] != 0; };
        KernelJob job{d.op, nullptr, nullptr, nullptr, nullptr, false, out, fo};
        const Ref& last = kids[kidCount - 1];
        job.r = Values(w, last);
        job.fr = Failed(w, last);
        job.anyIn = anyFailed(last);
        bool uniformIn = uniform(last);
        if (kidCount == 2) {
            job.l = Values(w, kids[0]);
            job.fl = Failed(w, kids[0]);
            job.anyIn = job.anyIn || anyFailed(kids[0]);
            uniformIn = uniformIn && uniform(kids[0]);
        }
        if (uniformIn) {
            // Every sample sees the same operands (a subtree of constants):
            // one evaluation serves them all.
            any = RunKernelJob(job, 0, 1);
            std::fill(out + 1, out + n, out[0]);
            std::fill(fo + 1, fo + n, fo[0]);
        } else {
            any = RunKernelJob(job, 0, n);
        }
    } else {
        // Bad leaf text, malformed node or missing operand: fails everywhere.
        std::fill(out, out + n, 0.0);
        std::fill(fo, fo + n, 1);
        any = true;
    }
    bool uniform = true;
    for (std::size_t i = 1; i < n && uniform; ++i)
        uniform = std::bit_cast<uint64_t>(out[i]) == std::bit_cast<uint64_t>(out[0]) && fo[i] == fo[0];
    w.any[t] = any ? 1 : 0;
    w.uniform[t] = uniform ? 1 : 0;
}

ValueCache::Ref ValueCache::EvaluateNode(Worker& w, TBiTreeNode* node, const Ref* kids, int kidCount) {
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
        haveKey = !kids[0].local;
        k1 = MakeKey1(d.op, kids[0].index);
    } else if (IsBinary(d.op)) {
        haveKey = !kids[0].local && !kids[1].local;
        k1 = MakeKey1(d.op, kids[0].index);
        k2 = kids[1].index;
    }
    // Without a key now, the commit can still make one if every scratch
    // operand is held for it.
    bool keyLater = !haveKey && (IsUnary(d.op) || IsBinary(d.op));
    for (int i = 0; i < kidCount; ++i)
        if (kids[i].local && !w.held[kids[i].index]) keyLater = false;

    Ref result;
    const auto var = static_cast<std::size_t>(d.var);
    if (d.op == Op::Var && m_varStamp[var] == m_stamp) {
        result = Ref{m_varVid[var], false};
    } else if (const int64_t hit = haveKey ? FindMemo(k1, k2) : -1; hit >= 0) {
        result = Ref{static_cast<uint32_t>(hit), false};
    } else {
        const uint32_t t = w.Acquire(m_n);
        ComputeInto(w, t, d, kids, kidCount);
        const double* values = w.values[t].get();
        const unsigned char* failed = w.failed[t].get();
        const uint64_t hash = HashVector(values, failed);
        if (const int64_t same = FindContent(hash, values, failed); same >= 0) {
            // Seen before under another name: reuse it, and remember the name.
            w.free.push_back(t);
            result = Ref{static_cast<uint32_t>(same), false};
            if (haveKey) w.pending.push_back({kNone, result.index, hash, k1, k2, true, {false, false}});
        } else {
            result = Ref{t, true};
            if (w.heldCount < w.budget) {
                w.Hold(t);
                Worker::Pending e{t, 0, hash, k1, k2, haveKey, {false, false}};
                if (!haveKey && !keyLater) e.k1 = 0;  // no key, ever
                for (int i = 0; i < kidCount && keyLater; ++i) e.localKid[i] = kids[i].local;
                w.pending.push_back(e);
            }
        }
    }
    for (int i = 0; i < kidCount; ++i) w.Release(kids[i]);
    if (!result.local) {
        node->vid = result.index;
        node->vidStamp = m_stamp;
    }
    return result;
}

ValueCache::Ref ValueCache::EvaluateTreeRef(Worker& w, TBiTreeNode* root) {
    auto& frames = w.frames;
    auto& results = w.results;
    frames.clear();
    results.clear();
    frames.push_back({root, -1});
    while (!frames.empty()) {
        Worker::Frame& f = frames.back();
        TBiTreeNode* node = f.node;
        if (f.kids < 0) {
            if (node->vidStamp == m_stamp) {
                results.push_back(Ref{node->vid, false});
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
        results.push_back(EvaluateNode(w, node, kids, kidCount));
    }
    return results.back();
}

void ValueCache::ScoreOne(Worker& w, std::size_t i) {
    TreeWork& work = m_treeWork[i];
    work.worker = static_cast<int>(&w == m_workers[0].get() ? 0 : 1);
    work.pendingBegin = static_cast<uint32_t>(w.pending.size());
    const Ref r = EvaluateTreeRef(w, m_batch[i]);
    work.root = r;
    work.rootHeld = r.local && w.held[r.index];
    if (!r.local && m_scored[r.index]) {
        work.scores = m_scores[r.index];
        work.scoresToKeep = false;
    } else {
        work.scores = ScoreOutputs(Values(w, r), Failed(w, r), m_samples);
        work.scoresToKeep = true;
    }
    m_batchScores[i] = work.scores;
    w.Release(r);
    work.pendingEnd = static_cast<uint32_t>(w.pending.size());
}

bool ValueCache::ScoreRange(void* self, std::size_t begin, std::size_t end, int worker) {
    auto* cache = static_cast<ValueCache*>(self);
    for (std::size_t i = begin; i < end; ++i)
        cache->ScoreOne(*cache->m_workers[static_cast<std::size_t>(worker)], i);
    return false;
}

uint32_t ValueCache::AppendToStore(const double* values, const unsigned char* failed, bool anyFailed,
                                   bool uniform, uint64_t hash) {
    const auto vid = static_cast<uint32_t>(m_count++);
    m_highWater = std::max(m_highWater, m_count);
    std::memcpy(StoreValues(vid), values, m_n * sizeof(double));
    std::memcpy(StoreFailed(vid), failed, m_n);
    m_anyFailed.push_back(anyFailed ? 1 : 0);
    m_uniform.push_back(uniform ? 1 : 0);
    m_hash.push_back(hash);
    m_scored.push_back(0);
    m_scores.emplace_back();
    InsertContent(hash, vid);
    return vid;
}

void ValueCache::Commit(std::size_t i) {
    const TreeWork& work = m_treeWork[i];
    Worker& w = *m_workers[static_cast<std::size_t>(work.worker)];
    if (w.committedVid.size() < w.values.size()) w.committedVid.resize(w.values.size(), kNone);
    for (uint32_t p = work.pendingBegin; p < work.pendingEnd; ++p) {
        const Worker::Pending& e = w.pending[p];
        if (e.scratch == kNone) {
            InsertMemo(e.k1, e.k2, e.vid);
            continue;
        }
        const double* values = w.values[e.scratch].get();
        const unsigned char* failed = w.failed[e.scratch].get();
        // An earlier tree of the batch may have brought the same vector.
        int64_t vid = FindContent(e.hash, values, failed);
        if (vid < 0 && m_count < m_capacity)
            vid = AppendToStore(values, failed, w.any[e.scratch] != 0, w.uniform[e.scratch] != 0, e.hash);
        w.committedVid[e.scratch] = vid < 0 ? kNone : static_cast<uint32_t>(vid);
        if (vid < 0 || e.k1 == 0) continue;
        uint64_t k1 = e.k1;
        uint64_t k2 = e.k2;
        const Op op = KeyOp(k1);
        if (!e.keyed) {
            // Its operands were new too; now that they have ids the key exists.
            uint64_t ids[2] = {k1 & 0xFFFFFFFFull, k2};
            bool complete = true;
            for (int k = 0; k < 2; ++k) {
                if (!e.localKid[k]) continue;
                const uint32_t id = w.committedVid[ids[k]];
                complete = complete && id != kNone;
                ids[k] = id;
            }
            if (!complete) continue;
            k1 = MakeKey1(op, ids[0]);
            k2 = IsBinary(op) ? ids[1] : 0;
        }
        InsertMemo(k1, k2, static_cast<uint32_t>(vid));
        if (op == Op::Var) {
            const auto var = static_cast<std::size_t>(k1 & 0xFF);
            m_varVid[var] = static_cast<uint32_t>(vid);
            m_varStamp[var] = m_stamp;
        }
    }
    // A root dropped right after scoring has no id; its scratch slot may since
    // hold another vector.
    if (!work.scoresToKeep || (work.root.local && !work.rootHeld)) return;
    const uint32_t root = work.root.local ? w.committedVid[work.root.index] : work.root.index;
    if (root == kNone) return;
    m_scored[root] = 1;
    m_scores[root] = work.scores;
}

bool ValueCache::CommitAll(void* self, std::size_t, std::size_t, int) {
    auto* cache = static_cast<ValueCache*>(self);
    for (std::size_t i = 0; i < cache->m_treeWork.size(); ++i) cache->Commit(i);
    cache->m_peakBytes = std::max(cache->m_peakBytes, cache->Bytes());
    for (auto& w : cache->m_workers) {
        w->Reset();
        w->committedVid.assign(w->committedVid.size(), kNone);
    }
    return false;
}

void ValueCache::Settle() {
    if (!m_commitOpen) return;
    m_helper->Finish(m_commitTicket);
    m_commitOpen = false;
}

void ValueCache::ScoreTrees(std::span<TBiTreeNode* const> trees, std::span<Scores> scores) {
    if (trees.empty()) return;
    Settle();
    m_batch = trees;
    m_batchScores = scores;
    m_treeWork.assign(trees.size(), TreeWork{});
    const bool parallel = m_helper && trees.size() > 1;
    const std::size_t room = m_capacity > m_count ? m_capacity - m_count : 0;
    const std::size_t workers = parallel ? m_workers.size() : 1;
    for (std::size_t k = 0; k < workers; ++k) m_workers[k]->budget = room / workers;

    if (parallel)
        m_helper->Run(&ValueCache::ScoreRange, this, trees.size(), 1);
    else
        ScoreRange(this, 0, trees.size(), 0);
    m_batch = {};
    m_batchScores = {};

    // The scores are final; the store takes in the new vectors while the
    // caller gets on with the next generation.
    if (m_helper) {
        m_commitTicket = m_helper->Post(&ValueCache::CommitAll, this, 1, 1);
        m_commitOpen = true;
    } else
        CommitAll(this, 0, 1, 0);
}

Scores ValueCache::ScoreTree(TBiTreeNode* root) {
    Scores s;
    ScoreTrees(std::span<TBiTreeNode* const>(&root, 1), std::span<Scores>(&s, 1));
    return s;
}

void ValueCache::EvaluateAll(TBiTreeNode* root, std::vector<double>& values,
                             std::vector<unsigned char>& failed) {
    Settle();
    Worker& w = *m_workers[0];
    m_treeWork.assign(1, TreeWork{});
    w.budget = m_capacity > m_count ? m_capacity - m_count : 0;
    const Ref r = EvaluateTreeRef(w, root);
    values.assign(Values(w, r), Values(w, r) + m_n);
    failed.assign(Failed(w, r), Failed(w, r) + m_n);
    w.Release(r);
    m_treeWork[0].pendingEnd = static_cast<uint32_t>(w.pending.size());
    CommitAll(this, 0, 1, 0);
}

std::size_t ValueCache::PeakBytes() {
    Settle();
    return m_peakBytes;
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
    Settle();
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
    m_memoSpare.assign(m_memo.size(), MemoEntry{});
    m_memoSpare.swap(m_memo);
    m_memoUsed = 0;
    for (const MemoEntry& e : m_memoSpare) {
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
