#pragma once

#include <array>

#include "gp/Operators.h"
#include "gp/TreeNode.h"

namespace korvane::gp {

// Values of the input variables x1 .. x30 (index 0 is x1). Callers set x1 .. x9
// from a sample; the rest read 0.
using InputVars = std::array<double, kInputVarCount>;

// Value of the tree for one sample. Throws EvalFault on any failure of the
// operator table, on a leaf that is neither a variable nor a number, and on a
// node whose operands are missing. Works without recursion on any depth.
double EvaluateTree(const TBiTreeNode* root, const InputVars& vars);

// As EvaluateTree, but reports a failure by returning false instead of throwing.
bool TryEvaluateTree(const TBiTreeNode* root, const InputVars& vars, double& out);

}  // namespace korvane::gp
