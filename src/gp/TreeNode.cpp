#include "gp/TreeNode.h"

#include <algorithm>
#include <initializer_list>
#include <new>
#include <utility>

namespace korvane::gp {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kKeptBlocks = 0;  // let the sanitizer see every release
#else
constexpr std::size_t kKeptBlocks = 1 << 16;
#endif

// Released node blocks of this thread, linked through their first bytes. The
// list head and count are plain thread-locals, which cost no more to reach
// than a global; a separate object gives the blocks back when the thread ends.
struct FreeBlock {
    FreeBlock* next;
};
thread_local FreeBlock* t_freeBlocks = nullptr;
thread_local std::size_t t_freeCount = 0;
thread_local bool t_exiting = false;

struct FreeBlocksOwner {
    ~FreeBlocksOwner() {
        t_exiting = true;
        while (t_freeBlocks) ::operator delete(std::exchange(t_freeBlocks, t_freeBlocks->next));
        t_freeCount = 0;
    }
};
thread_local FreeBlocksOwner t_freeBlocksOwner;

}  // namespace

void* TBiTreeNode::operator new(std::size_t size) {
    if (size == sizeof(TBiTreeNode) && t_freeBlocks) {
        --t_freeCount;
        return std::exchange(t_freeBlocks, t_freeBlocks->next);
    }
    return ::operator new(size);
}

void TBiTreeNode::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size == sizeof(TBiTreeNode) && t_freeCount < kKeptBlocks && !t_exiting) {
        if (t_freeCount == 0) (void)&t_freeBlocksOwner;  // make sure the owner exists to clean up
        t_freeBlocks = new (p) FreeBlock{t_freeBlocks};
        ++t_freeCount;
        return;
    }
    ::operator delete(p);
}

namespace {
// True when `node` is shared: it then only loses a holder.
bool ReleaseHold(TBiTreeNode* node) noexcept {
    if (node->extraHolders == 0) return false;
    --node->extraHolders;
    return true;
}
}  // namespace

void FreeTree(TBiTreeNode* root) noexcept {
    // No recursion and no memory of its own: rotating every left child up
    // turns the tree into a right-leaning chain that is freed from the top,
    // so even a degenerate chain of a million nodes is released safely. Only
    // unshared nodes are rotated; a shared child is let go of where it hangs.
    TBiTreeNode* node = root;
    if (node && ReleaseHold(node)) return;
    while (node) {
        if (node->lChild) {
            TBiTreeNode* left = node->lChild;
            if (ReleaseHold(left)) {
                node->lChild = nullptr;
                continue;
            }
            // Rotate right: the left child becomes the top, the node its right child.
            node->lChild = left->rChild;
            left->rChild = node;
            node = left;
        } else {
            TBiTreeNode* next = node->rChild;
            delete node;
            node = next && ReleaseHold(next) ? nullptr : next;
        }
    }
}

TreePtr MakeNode(int32_t dataPar, std::string data, int32_t level, TreePtr lChild, TreePtr rChild) {
    TreePtr node(new TBiTreeNode(dataPar, std::move(data), level));
    node->lChild = lChild.release();
    node->rChild = rChild.release();
    return node;
}

int ArityOf(std::string_view name) noexcept {
    static constexpr std::string_view binary[] = {"+", "-", "*", "/", "max2", "min2", "avg2"};
    static constexpr std::string_view unary[] = {"sqrt", "exp", "ln",   "pow2",  "pow3",  "3rt",
                                                 "sin",  "cos", "atan", "exp10", "log10", "compt"};
    for (auto b : binary)
        if (name == b) return 2;
    for (auto u : unary)
        if (name == u) return 1;
    return 0;
}

int TreeDepth(const TBiTreeNode* root) noexcept {
    if (!root) return 0;
    std::vector<std::pair<const TBiTreeNode*, int>> pending{{root, 1}};
    int deepest = 0;
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (node->lChild) pending.emplace_back(node->lChild, depth + 1);
        if (node->rChild) pending.emplace_back(node->rChild, depth + 1);
    }
    return deepest;
}

std::size_t CountNodes(const TBiTreeNode* root) noexcept {
    std::size_t count = 0;
    std::vector<const TBiTreeNode*> pending;
    if (root) pending.push_back(root);
    while (!pending.empty()) {
        const TBiTreeNode* node = pending.back();
        pending.pop_back();
        ++count;
        if (node->lChild) pending.push_back(node->lChild);
        if (node->rChild) pending.push_back(node->rChild);
    }
    return count;
}

namespace {
TBiTreeNode* CloneFields(const TBiTreeNode& src) {
    // Its children are cloned soon after: start fetching them now.
    if (src.lChild) __builtin_prefetch(src.lChild);
    if (src.rChild) __builtin_prefetch(src.rChild);
    auto* copy = new TBiTreeNode;
    copy->Data_par = src.Data_par;
    copy->Data = src.Data;
    copy->level = src.level;
    copy->height = src.height;
    copy->size = src.size;
    copy->cacheTag = src.cacheTag;
    return copy;
}
}  // namespace

TreePtr ShareTree(TBiTreeNode* root) noexcept {
    if (root) ++root->extraHolders;
    return TreePtr(root);
}

TBiTreeNode* UnshareNode(TBiTreeNode* node) {
    TBiTreeNode* copy = CloneFields(*node);
    --node->extraHolders;
    copy->lChild = node->lChild;
    copy->rChild = node->rChild;
    if (copy->lChild) ++copy->lChild->extraHolders;
    if (copy->rChild) ++copy->rChild->extraHolders;
    return copy;
}

void MakeTreeExclusive(TreePtr& root) {
    if (!root) return;
    if (root->extraHolders > 0) {
        TBiTreeNode* copy = UnshareNode(root.get());
        (void)root.release();  // the shared root kept its other holders
        root.reset(copy);
    }
    std::vector<TBiTreeNode*> pending{root.get()};
    while (!pending.empty()) {
        TBiTreeNode* node = pending.back();
        pending.pop_back();
        for (TBiTreeNode** link : {&node->lChild, &node->rChild}) {
            if (!*link) continue;
            if ((*link)->extraHolders > 0) *link = UnshareNode(*link);
            pending.push_back(*link);
        }
    }
}

TreePtr CopyTree(const TBiTreeNode* root) {
    if (!root) return nullptr;
    TreePtr result(CloneFields(*root));
    // Pairs of (source, copy) whose children still have to be copied. The copy
    // is linked into the result before its children are made, so a failed
    // allocation releases everything copied so far through `result`.
    // Copies happen many times per generation: reuse one stack per thread.
    thread_local std::vector<std::pair<const TBiTreeNode*, TBiTreeNode*>> pending;
    pending.clear();
    pending.emplace_back(root, result.get());
    while (!pending.empty()) {
        auto [src, dst] = pending.back();
        pending.pop_back();
        if (src->lChild) {
            dst->lChild = CloneFields(*src->lChild);
            pending.emplace_back(src->lChild, dst->lChild);
        }
        if (src->rChild) {
            dst->rChild = CloneFields(*src->rChild);
            pending.emplace_back(src->rChild, dst->rChild);
        }
    }
    return result;
}

namespace {
template <typename Node>
void ListNodesImpl(Node* root, std::vector<Node*>& list) {
    std::vector<Node*> pending;
    if (root) pending.push_back(root);
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        list.push_back(node);
        // Right pushed first so the left subtree is listed first.
        if (node->rChild) pending.push_back(node->rChild);
        if (node->lChild) pending.push_back(node->lChild);
    }
}
}  // namespace

void ListNodes(TBiTreeNode* root, std::vector<TBiTreeNode*>& list) {
    ListNodesImpl(root, list);
}
void ListNodes(const TBiTreeNode* root, std::vector<const TBiTreeNode*>& list) {
    ListNodesImpl(root, list);
}

bool SameTree(const TBiTreeNode* a, const TBiTreeNode* b) noexcept {
    std::vector<std::pair<const TBiTreeNode*, const TBiTreeNode*>> pending{{a, b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (!x || !y) {
            if (x != y) return false;
            continue;
        }
        if (x->Data_par != y->Data_par || x->level != y->level || x->Data != y->Data) return false;
        pending.emplace_back(x->lChild, y->lChild);
        pending.emplace_back(x->rChild, y->rChild);
    }
    return true;
}

std::string ToInfix(const TBiTreeNode* root) {
    if (!root) return {};
    // Iterative: each frame is visited once on the way down and once on the
    // way up, so deep trees print without recursion.
    std::string out;
    struct Frame {
        const TBiTreeNode* node;
        int stage;
    };
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const TBiTreeNode* n = f.node;
        const bool infixOp = n->Data_par == 2 && ArityOf(n->Data) == 2 && n->Data.size() == 1;
        if (n->Data_par == 0 || (!n->lChild && !n->rChild)) {
            out += n->Data;
            stack.pop_back();
            continue;
        }
        if (f.stage == 0) {
            f.stage = 1;
            if (infixOp)
                out += '(';
            else
                out += n->Data + "(";
            if (n->Data_par == 2 && n->lChild) {
                stack.push_back({n->lChild, 0});
                continue;
            }
        }
        if (f.stage == 1) {
            f.stage = 2;
            if (n->Data_par == 2 && n->lChild) out += infixOp ? " " + n->Data + " " : std::string(", ");
            if (n->rChild) {
                stack.push_back({n->rChild, 0});
                continue;
            }
        }
        out += ')';
        stack.pop_back();
    }
    return out;
}

}  // namespace korvane::gp
