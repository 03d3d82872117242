#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gp/TreeNode.h"

namespace korvane::gp {

// A tree stored as five parallel lists of text lines, one line per node in
// pre-order: operand count, text, level, first child index, second child index
// (-1 where there is none).
struct FlatTree {
    std::vector<std::string> dataPar;  // Data1
    std::vector<std::string> data;     // Data2
    std::vector<std::string> level;    // Data3
    std::vector<std::string> lChild;   // Data4
    std::vector<std::string> rChild;   // Data5
};

// Stored lists that do not describe a tree. The message names the list and line.
class ModelFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

FlatTree FlattenTree(const TBiTreeNode* root);

// Rebuilds the tree from node 0. The node count N is the number of lines of the
// second-child list; lines that node 0 does not reach are ignored. Throws
// ModelFormatError for a line that is not an integer, a list shorter than N,
// an operand count other than 0, 1 or 2, a child index outside 0 .. N-1, a
// missing child, or a node reached twice (a cycle or a shared node).
TreePtr BuildTree(const FlatTree& lists);

// The blob text of one list: every line followed by CR LF.
std::string ListToText(const std::vector<std::string>& lines);
// Splits a blob text into lines; CR LF, CR and LF each end a line.
std::vector<std::string> TextToList(std::string_view text);

}  // namespace korvane::gp
