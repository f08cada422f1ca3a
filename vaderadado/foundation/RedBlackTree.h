/*
 * Adds a colour to binary-tree nodes and the two rotations that reshape the tree while keeping its
 * key order. Rotations leave colours alone, and when to rotate or recolour is up to the derived
 * class. The casts are unchecked, so nodes in such a tree must be created as RedBlackNode.
 */
#pragma once
// The red-black layer of the driver-side maps: node colour and rotations.

#include "vaderadado/foundation/BinaryTree.h"

namespace kxdrv {

template <typename K, typename V> class RedBlackTree : public BinaryTree<K, V> {
public:
    using Node = typename BinaryTree<K, V>::Node;

    enum : std::uint32_t { Black = 0, Red = 1 };

    struct RedBlackNode : Node {
        RedBlackNode(const K& k, const V& v) : Node(k, v) {}
        std::uint32_t colour = Black;
    };

    // A missing child counts as black, so callers need no null check.
    static std::uint32_t colourOf(Node* node) {
        return node == nullptr ? static_cast<std::uint32_t>(Black) : static_cast<RedBlackNode*>(node)->colour;
    }

protected:
    static void setColour(Node* node, std::uint32_t colour) {
        if (node != nullptr) {
            static_cast<RedBlackNode*>(node)->colour = colour;
        }
    }

    // x must have a right child y. The left subtree of y moves to x before y->left is overwritten,
    // and x->parent still names the old parent when replaceChild() runs.
    void rotateLeft(Node* x) {
        Node* y = x->right;
        x->right = y->left;
        if (y->left != nullptr) {
            y->left->parent = x;
        }
        this->replaceChild(x, y);
        y->left = x;
        x->parent = y;
    }

    void rotateRight(Node* x) {
        Node* y = x->left;
        x->left = y->right;
        if (y->right != nullptr) {
            y->right->parent = x;
        }
        this->replaceChild(x, y);
        y->right = x;
        x->parent = y;
    }
};

} // namespace kxdrv
