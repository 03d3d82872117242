/*
 * Converts a TBiTreeNode tree to five parallel text lists and back, and joins or splits one list
 * as CR LF text. FlattenTree numbers nodes in pre-order and writes each child's number into its
 * parent's row. BuildTree parses every row up front, then links nodes outward from row 0, checking
 * indices and reuse as it goes. Together they round-trip: BuildTree(FlattenTree(t)) rebuilds a
 * tree of the same shape and content.
 */
#include "gp/ModelPersistence.h"

#include <cstdint>
#include <utility>

#include "common/Number.h"
#include "common/Text.h"
#include "common/Utf8.h"

namespace korvane::gp {

FlatTree FlattenTree(const TBiTreeNode* root) {
    FlatTree out;
    const std::size_t n = CountNodes(root);
    out.dataPar.reserve(n);
    out.data.reserve(n);
    out.level.reserve(n);
    // Rows start at "-1", so a leaf, or a missing child, keeps -1 in that column.
    out.lChild.assign(n, "-1");
    out.rChild.assign(n, "-1");
    // Pre-order walk with an explicit stack; each item carries its parent's
    // index so the parent's child columns are filled as children are numbered.
    struct Item {
        const TBiTreeNode* node;
        std::size_t parent;
        bool isRight;
    };
    std::vector<Item> stack;
    // A null root yields five empty lists.
    if (root) stack.push_back({root, SIZE_MAX, false});
    std::size_t next = 0;
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        // Nodes are numbered in the order they are popped, which is pre-order.
        const std::size_t k = next++;
        const TBiTreeNode* node = item.node;
        if (item.parent != SIZE_MAX)
            (item.isRight ? out.rChild : out.lChild)[item.parent] = std::to_string(k);
        out.dataPar.push_back(std::to_string(node->Data_par));
        out.data.push_back(node->Data);
        out.level.push_back(std::to_string(node->level));
        // Right is pushed before left, so the left subtree is numbered first: a root with leaf
        // children A (left) and B (right) gives root 0, A 1, B 2.
        if (node->rChild) stack.push_back({node->rChild, k, true});
        if (node->lChild) stack.push_back({node->lChild, k, false});
    }
    return out;
}

namespace {

// Reads row `line` of one list as a trimmed int32; a short list or non-integer text throws, naming
// the list and the 1-based row.
int32_t ParseLine(const std::vector<std::string>& list, const char* name, std::size_t line) {
    if (line >= list.size())
        throw ModelFormatError(std::string("模型数据不完整：") + name + " 只有 " +
                               std::to_string(list.size()) + " 行，缺少第 " + std::to_string(line + 1) +
                               " 行");
    if (const auto value = ParseInteger<int32_t>(TrimBlanks(list[line]))) return *value;
    throw ModelFormatError(std::string("模型数据格式错误：") + name + " 第 " + std::to_string(line + 1) +
                           " 行“" + QuoteForMessage(list[line]) + "”不是整数");
}

}  // namespace

TreePtr BuildTree(const FlatTree& lists) {
    // Only the second-child list fixes N; each other list is checked row by row against it.
    const std::size_t n = lists.rChild.size();
    if (n == 0) throw ModelFormatError("模型数据为空：没有任何节点");
    std::vector<int32_t> dataPar(n), level(n), left(n), right(n);
    for (std::size_t k = 0; k < n; ++k) {
        dataPar[k] = ParseLine(lists.dataPar, "Data1", k);
        // Data2 is only checked for length; its text is copied as it stands.
        if (k >= lists.data.size())
            throw ModelFormatError("模型数据不完整：Data2 只有 " + std::to_string(lists.data.size()) +
                                   " 行，缺少第 " + std::to_string(k + 1) + " 行");
        level[k] = ParseLine(lists.level, "Data3", k);
        left[k] = ParseLine(lists.lChild, "Data4", k);
        right[k] = ParseLine(lists.rChild, "Data5", k);
    }

    // Marks rows already linked, so each row is attached at most once.
    std::vector<unsigned char> used(n, 0);
    auto childOf = [&](std::size_t parent, int32_t index, const char* list) -> std::size_t {
        if (index < 0 || static_cast<std::size_t>(index) >= n)
            throw ModelFormatError("模型数据错误：第 " + std::to_string(parent + 1) + " 个节点的" + list +
                                   "子节点序号 " + std::to_string(index) + " 超出 0 到 " +
                                   std::to_string(n - 1));
        const auto k = static_cast<std::size_t>(index);
        if (used[k])
            throw ModelFormatError("模型数据错误：第 " + std::to_string(k + 1) +
                                   " 个节点被引用了不止一次（循环或共享节点）");
        used[k] = 1;
        return k;
    };

    // The root is owned by `root` before any child is allocated, so an exception thrown later
    // frees every node built so far.
    TreePtr root = MakeNode(0, {}, 0);
    used[0] = 1;
    // Each item names a node already linked into `root` whose content and
    // children are still to be filled in, so a failure releases everything.
    std::vector<std::pair<TBiTreeNode*, std::size_t>> pending{{root.get(), 0}};
    while (!pending.empty()) {
        auto [node, k] = pending.back();
        pending.pop_back();
        // Operand counts are only validated on rows reached from row 0.
        if (dataPar[k] < 0 || dataPar[k] > 2)
            throw ModelFormatError("模型数据错误：第 " + std::to_string(k + 1) + " 个节点的操作数个数 " +
                                   std::to_string(dataPar[k]) + " 不是 0、1 或 2");
        node->Data_par = dataPar[k];
        node->Data = lists.data[k];
        node->level = level[k];
        if (dataPar[k] == 2) {
            // The index is validated before the node is allocated, so a throw leaks nothing.
            const std::size_t l = childOf(k, left[k], "第一");
            node->lChild = new TBiTreeNode();
            pending.emplace_back(node->lChild, l);
        }
        // A one-operand node takes its child from the second-child list, matching Apply, where `r`
        // is a unary node's only operand.
        if (dataPar[k] >= 1) {
            const std::size_t r = childOf(k, right[k], "第二");
            node->rChild = new TBiTreeNode();
            pending.emplace_back(node->rChild, r);
        }
    }
    return root;
}

// For lines without CR or LF, TextToList(ListToText(x)) gives back x.
std::string ListToText(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::vector<std::string> TextToList(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // CR LF counts as a single break; "a\r\n\r\n" gives "a" and "".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // A last line without a terminator is still kept; empty text gives no lines.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace korvane::gp
