/*
 * Restores the colour rules after a node is linked into or taken out of the binary tree that
 * BinaryTreeBase manages. insertNode and removeNode let the base class change the links, then walk
 * from the changed place towards the root, recolouring and rotating until the rules hold.
 * Rotations go through replaceChild, which also moves m_root when the top node changes.
 */
#pragma once
// The red-black insertion and removal that keep the dictionary's tree balanced: its height stays
// within 2 log2(n + 1).

#include "foundation/internal/BinaryTreeBase.h"

// The rules kept between calls: the root is black, a red node has no red child, and every path
// from a node down to a missing child passes the same number of black nodes.
template <typename K, typename V> class RedBlackTreeBase : public BinaryTreeBase<K, V> {
public:
    using Node = typename BinaryTreeBase<K, V>::Node;

    enum Colour : int { Black = 0, Red = 1 };

    // A missing child counts as black, so uncles and nephews can be tested without a null check.
    static int colourOf(const Node* node) { return node == nullptr ? Black : node->colour; }

protected:
    using BinaryTreeBase<K, V>::m_root;

    void insertNode(Node* node) override {
        BinaryTreeBase<K, V>::insertNode(node);
        // A new red node leaves the black counts unchanged, so the one rule it can break is a red
        // node under a red parent.
        setColour(node, Red);
        while (node != m_root && colourOf(node->parent) == Red) {
            Node* parent = node->parent;
            Node* grand = parent->parent; // a red parent is never the root
            const bool parentIsLeft = parent == grand->left;
            Node* uncle = parentIsLeft ? grand->right : grand->left;
            // With a red uncle, the grandparent hands its black down to both children. Black
            // counts stay equal, but the grandparent is now red and may clash with its own parent,
            // so the check moves up two levels.
            if (colourOf(uncle) == Red) {
                setColour(parent, Black);
                setColour(uncle, Black);
                setColour(grand, Red);
                node = grand;
                continue;
            }
            if (parentIsLeft) {
                // An inner node is first rotated to the outside, since the rotation of the
                // grandparent only mends an outer pair. The old parent becomes the lower node, so
                // parent is read again; grand stays in place.
                if (node == parent->right) {
                    node = parent;
                    rotateLeft(node);
                    parent = node->parent;
                }
                setColour(parent, Black);
                setColour(grand, Red);
                rotateRight(grand);
            } else {
                if (node == parent->left) {
                    node = parent;
                    rotateRight(node);
                    parent = node->parent;
                }
                setColour(parent, Black);
                setColour(grand, Red);
                rotateLeft(grand);
            }
        }
        // The loop may have reddened the root; painting it black adds one to all paths alike.
        setColour(m_root, Black);
    }

    Node* removeNode(Node* z) override {
        // Taken while z is still linked, before splice changes the tree.
        Node* next = BinaryTreeBase<K, V>::nextAfterRemoval(z);
        auto spliced = this->splice(z);
        // The spliced node's colour leaves with it; its entry stays in z when they differ.
        if (colourOf(spliced.removed) == Black) {
            removeFixup(spliced.child, spliced.childParent);
        }
        BinaryTreeBase<K, V>::release(z, spliced.removed);
        return next;
    }

private:
    static void setColour(Node* node, int colour) { node->colour = colour; }

    // The classic fix-up; x may be null (a missing black leaf), so its parent travels with it.
    void removeFixup(Node* x, Node* parent) {
        while (x != m_root && colourOf(x) == Black) {
            if (x == parent->left) {
                // The sibling cannot be null, because its side has more black nodes than the side
                // of x. That also makes the comparison above pick the right side when x is null.
                Node* w = parent->right;
                // A red sibling is rotated above the parent, which gives x a black sibling and
                // leads to one of the cases below.
                if (colourOf(w) == Red) {
                    setColour(w, Black);
                    setColour(parent, Red);
                    rotateLeft(parent);
                    w = parent->right;
                }
                // Reddening the sibling makes both sides equally short, so the parent takes over
                // the shortage; if it is red, the loop ends and it is painted black.
                if (colourOf(w->left) == Black && colourOf(w->right) == Black) {
                    setColour(w, Red);
                    x = parent;
                    parent = x->parent;
                } else {
                    // Here the near nephew must be red, hence not null. The rotation turns it into
                    // a black sibling with a red far child, as the last step needs.
                    if (colourOf(w->right) == Black) {
                        setColour(w->left, Black);
                        setColour(w, Red);
                        rotateRight(w);
                        w = parent->right;
                    }
                    setColour(w, colourOf(parent));
                    setColour(parent, Black);
                    setColour(w->right, Black);
                    rotateLeft(parent);
                    // The shortage is settled, and setting x to the root ends the loop.
                    x = m_root;
                }
            } else {
                // Mirror image of the branch above, with left and right exchanged.
                Node* w = parent->left;
                if (colourOf(w) == Red) {
                    setColour(w, Black);
                    setColour(parent, Red);
                    rotateRight(parent);
                    w = parent->left;
                }
                if (colourOf(w->left) == Black && colourOf(w->right) == Black) {
                    setColour(w, Red);
                    x = parent;
                    parent = x->parent;
                } else {
                    if (colourOf(w->left) == Black) {
                        setColour(w->right, Black);
                        setColour(w, Red);
                        rotateLeft(w);
                        w = parent->left;
                    }
                    setColour(w, colourOf(parent));
                    setColour(parent, Black);
                    setColour(w->left, Black);
                    rotateRight(parent);
                    x = m_root;
                }
            }
        }
        // x is null here only when the last node was removed and the tree is empty.
        if (x != nullptr) {
            setColour(x, Black);
        }
    }

    // Needs a right child. The subtree between x and y changes sides, which keeps the key order;
    // colours are left to the caller.
    void rotateLeft(Node* x) {
        Node* y = x->right;
        x->right = y->left;
        if (y->left != nullptr) {
            y->left->parent = x;
        }
        // Must run before x->parent is overwritten, as it finds the place to fill through that
        // link.
        replaceChild(x, y);
        y->left = x;
        x->parent = y;
    }

    void rotateRight(Node* x) {
        Node* y = x->left;
        x->left = y->right;
        if (y->right != nullptr) {
            y->right->parent = x;
        }
        replaceChild(x, y);
        y->right = x;
        x->parent = y;
    }

    // y takes x's place under x's parent.
    void replaceChild(Node* x, Node* y) {
        y->parent = x->parent;
        if (x->parent == nullptr) {
            m_root = y;
        } else if (x == x->parent->left) {
            x->parent->left = y;
        } else {
            x->parent->right = y;
        }
    }
};
