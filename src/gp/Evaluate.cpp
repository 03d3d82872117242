/*
 * Evaluates a binary expression tree for one set of input values without recursion, with a
 * throwing and a non-throwing entry point.
 */
#include "gp/Evaluate.h"

#include <vector>

namespace korvane::gp {

bool TryEvaluateTree(const TBiTreeNode* root, const InputVars& vars, double& out) {
    if (!root) return false;
    // Post-order walk with an explicit stack of pending nodes and a stack of
    // computed operand values.
    struct Frame {
        const TBiTreeNode* node;
        bool expanded;
    };
    std::vector<Frame> frames{{root, false}};
    std::vector<double> values;
    while (!frames.empty()) {
        Frame& f = frames.back();
        const TBiTreeNode* n = f.node;
        if (!f.expanded) {
            // Marked before any push, since push_back may reallocate and leave f dangling. The
            // frame's second visit, after its children, computes the node.
            f.expanded = true;
            if (n->Data_par == 2) {
                if (!n->lChild || !n->rChild) return false;
                // Right is pushed before left, so the left operand is computed first and lies
                // below the right one on the value stack.
                frames.push_back({n->rChild, false});
                frames.push_back({n->lChild, false});
                continue;
            }
            // A one-operand node keeps its operand in rChild.
            if (n->Data_par == 1) {
                if (!n->rChild) return false;
                frames.push_back({n->rChild, false});
                continue;
            }
        }
        frames.pop_back();
        const DecodedNode d = DecodeNode(n->Data_par, n->Data);
        double result = 0.0;
        if (d.op == Op::Var) {
            result = vars[static_cast<std::size_t>(d.var)];
        } else if (d.op == Op::Const) {
            result = d.value;
        } else if (IsBinary(d.op)) {
            const double r = values.back();
            values.pop_back();
            const double l = values.back();
            values.pop_back();
            if (!ApplyOp(d.op, l, r, result)) return false;
        } else if (IsUnary(d.op)) {
            const double v = values.back();
            values.pop_back();
            // Unary operators take their operand as the right argument, with 0 on the left.
            if (!ApplyOp(d.op, 0.0, v, result)) return false;
        } else {
            return false;
        }
        values.push_back(result);
    }
    // out is written only here, so a failed evaluation leaves it unchanged.
    out = values.back();
    return true;
}

double EvaluateTree(const TBiTreeNode* root, const InputVars& vars) {
    double out = 0.0;
    if (!TryEvaluateTree(root, vars, out)) throw EvalFault();
    return out;
}

}  // namespace korvane::gp
