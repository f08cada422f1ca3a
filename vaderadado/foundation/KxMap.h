/*
 * Restores the balance of the tree after each insertion and removal, using the linking, rotations
 * and colours of the base class. insertNode attaches first and then repairs upwards from the new
 * node; removeNode unlinks first and calls repairAfterRemove if a black node was lost. Two rules
 * hold between calls: no red node has a red parent, and all paths down from a node pass equally
 * many black nodes. Null children count as black.
 */
#pragma once
// The driver-side ordered map: a red-black tree with unique keys. The map owns its nodes and the
// keys and values they hold; a pointer value is not deleted.

#include "vaderadado/foundation/RedBlackTree.h"

namespace kxdrv {

template <typename K, typename V> class KxMap : public RedBlackTree<K, V> {
    using Base = RedBlackTree<K, V>;

public:
    using Node = typename Base::Node;
    using RedBlackNode = typename Base::RedBlackNode;

    Node* createNode(const K& key, const V& value) override { return new RedBlackNode(key, value); }

    void insertNode(Node* node) override {
        this->attach(node);
        // Red adds no black node to the path, so the loop only has to cure red under red, and the
        // last line a red root.
        Base::setColour(node, Base::Red);
        // The root is black on entry, so a red parent is not the root and grand exists.
        while (node != this->m_root && Base::colourOf(node->parent) == Base::Red) {
            Node* parent = node->parent;
            Node* grand = parent->parent;
            const bool parentIsLeft = parent == grand->left;
            Node* uncle = parentIsLeft ? grand->right : grand->left;
            // Grand's black moves down to both its children; the clash can then reappear two
            // levels up.
            if (Base::colourOf(uncle) == Base::Red) {
                Base::setColour(parent, Base::Black);
                Base::setColour(uncle, Base::Black);
                Base::setColour(grand, Base::Red);
                node = grand;
                continue;
            }
            // An inner grandchild is turned outward first; otherwise rotating grand would leave
            // two reds in a row.
            if (node == (parentIsLeft ? parent->right : parent->left)) {
                node = parent;
                parentIsLeft ? this->rotateLeft(node) : this->rotateRight(node);
                parent = node->parent;
            }
            Base::setColour(parent, Base::Black);
            Base::setColour(grand, Base::Red);
            parentIsLeft ? this->rotateRight(grand) : this->rotateLeft(grand);
        }
        Base::setColour(this->m_root, Base::Black);
    }

    // Returns the node with the next key. With two children, z stays and takes over its
    // successor's key and value, and the successor's node is deleted: removing 5 with children 3
    // and 8 frees the node of 8 and returns z, now holding 8.
    Node* removeNode(Node* z) override {
        Node* y = z;
        Node* next = nullptr;
        if (z->left != nullptr && z->right != nullptr) {
            y = Base::leftmost(z->right);
            next = z;
        } else {
            next = Base::successor(z);
        }
        // x may be null; xParent stands in for the parent of the missing child.
        Node* x = y->left != nullptr ? y->left : y->right;
        Node* xParent = y->parent;
        this->replaceChild(y, x);
        if (y != z) {
            z->key = y->key;
            z->value = y->value;
        }
        if (Base::colourOf(y) == Base::Black) {
            repairAfterRemove(x, xParent);
        }
        y->left = nullptr;
        y->right = nullptr;
        delete y;
        return next;
    }

private:
    // The subtree at x is one black node short, so its sibling cannot be null.
    void repairAfterRemove(Node* x, Node* parent) {
        while (x != this->m_root && Base::colourOf(x) == Base::Black) {
            const bool isLeft = x == parent->left;
            Node* sibling = isLeft ? parent->right : parent->left;
            // Rotating a red sibling up gives x a black sibling, which the cases below need.
            if (Base::colourOf(sibling) == Base::Red) {
                Base::setColour(sibling, Base::Black);
                Base::setColour(parent, Base::Red);
                isLeft ? this->rotateLeft(parent) : this->rotateRight(parent);
                sibling = isLeft ? parent->right : parent->left;
            }
            Node* inner = isLeft ? sibling->left : sibling->right;
            Node* outer = isLeft ? sibling->right : sibling->left;
            // Reddening the sibling makes both sides equally short, so the shortage moves up to
            // parent.
            if (Base::colourOf(inner) == Base::Black && Base::colourOf(outer) == Base::Black) {
                Base::setColour(sibling, Base::Red);
                x = parent;
                parent = x->parent;
                continue;
            }
            if (Base::colourOf(outer) == Base::Black) {
                Base::setColour(inner, Base::Black);
                Base::setColour(sibling, Base::Red);
                isLeft ? this->rotateRight(sibling) : this->rotateLeft(sibling);
                sibling = isLeft ? parent->right : parent->left;
                outer = isLeft ? sibling->right : sibling->left;
            }
            // The rotation adds a black node on x's side and ends the repair.
            Base::setColour(sibling, Base::colourOf(parent));
            Base::setColour(parent, Base::Black);
            Base::setColour(outer, Base::Black);
            isLeft ? this->rotateLeft(parent) : this->rotateRight(parent);
            x = this->m_root;
        }
        Base::setColour(x, Base::Black);
    }
};

} // namespace kxdrv
