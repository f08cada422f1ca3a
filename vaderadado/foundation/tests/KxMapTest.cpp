/*
 * Runs the map and a std::map model through the same inserts and removals, then checks the tree's
 * shape and compares its in-order walk with the model. checkTree does this for the integer map and
 * hands the structural part to the recursive checkSubtree, so a damaged link, colour or order
 * shows up soon after the operation that caused it. Smaller tests pin exact shapes, string
 * ordering and ownership of values, and the plain binary tree and the linked list get checks of
 * their own. The random tests use fixed seeds, so a failing sequence can be repeated.
 */
#include "vaderadado/foundation/KxMap.h"
#include "vaderadado/foundation/LinkedList.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using kxdrv::KxMap;
using kxdrv::KxStringEx;

namespace {

using IntMap = KxMap<unsigned int, int>;
using Node = IntMap::Node;

// Checks order, parent links and the red-black rules; returns the black height.
int checkSubtree(Node* node, Node* parent, const unsigned int* low, const unsigned int* high) {
    // A null child counts as one black node, so a lone black root has black height 2 and a lone
    // red node has 1.
    if (node == nullptr) {
        return 1;
    }
    EXPECT_EQ(node->parent, parent);
    // The bounds are exclusive and come from all ancestors, not just the parent: a key of 25 below
    // the left child of 20 would pass a parent-only check but fails against high. Null stands for
    // no bound, since any unsigned value can be a real key.
    if (low != nullptr) {
        EXPECT_GT(node->key, *low);
    }
    if (high != nullptr) {
        EXPECT_LT(node->key, *high);
    }
    const bool red = IntMap::colourOf(node) == IntMap::Red;
    // The children may be null here, so this relies on colourOf giving Black for null. checkTree
    // relies on it too when the map is empty.
    if (red) {
        EXPECT_EQ(IntMap::colourOf(node->left), IntMap::Black) << "red node " << node->key;
        EXPECT_EQ(IntMap::colourOf(node->right), IntMap::Black) << "red node " << node->key;
    }
    const int left = checkSubtree(node->left, node, low, &node->key);
    const int right = checkSubtree(node->right, node, &node->key, high);
    EXPECT_EQ(left, right) << "black heights differ under " << node->key;
    return left + (red ? 0 : 1);
}

// The fatal ASSERT macros need a void function, which is why they appear here while checkSubtree,
// which returns a height, uses EXPECT. A fatal failure leaves checkTree alone; the calling test
// carries on.
void checkTree(const IntMap& map, const std::map<unsigned int, int>& model) {
    ASSERT_EQ(IntMap::colourOf(map.root()), IntMap::Black);
    checkSubtree(map.root(), nullptr, nullptr, nullptr);
    // Counts are compared before the walk because the loop ends on the tree's last node and would
    // otherwise step expected past the end of a shorter model.
    ASSERT_EQ(map.count(), model.size());
    auto expected = model.begin();
    for (Node* node = map.first(); node != nullptr; node = IntMap::next(node), ++expected) {
        EXPECT_EQ(node->key, expected->first);
        EXPECT_EQ(node->value, expected->second);
    }
}

// Counts live instances of a value type, so a test can see that a map frees what it holds.
struct Counted {
    static int live;
    Counted() { ++live; }
    // A copy counts as a new instance because its destructor will count down later. Assignment
    // starts and ends no object, so the default one is enough.
    Counted(const Counted&) { ++live; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --live; }
};
int Counted::live = 0;

} // namespace

TEST(KxMap, RandomInsertsAndRemovalsKeepTheRedBlackRules) {
    std::mt19937 random(1234);
    IntMap map;
    std::map<unsigned int, int> model;
    for (int round = 0; round < 4000; ++round) {
        const unsigned int key = random() % 500;
        // About two rounds in three insert. With 500 possible keys and 4000 rounds, the mix
        // includes overwriting present keys and erasing absent ones.
        if (random() % 3 != 0) {
            map[key] = round;
            model[key] = round;
        } else {
            map.erase(key);
            model.erase(key);
        }
        // A full check visits the whole tree, so it runs at rounds 0, 97, 194 and so on up to
        // 3977; the check after the loop covers the rest.
        if (round % 97 == 0) {
            checkTree(map, model);
        }
    }
    checkTree(map, model);
    while (!model.empty()) {
        // The key is copied because the model's element is erased before the comparison. After
        // that erase, model.begin() is the successor that removeNode should have returned.
        const unsigned int key = model.begin()->first;
        Node* next = map.removeNode(map.find(key));
        model.erase(key);
        if (model.empty()) {
            EXPECT_EQ(next, nullptr);
        } else {
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->key, model.begin()->first);
        }
        checkTree(map, model);
    }
    EXPECT_EQ(map.root(), nullptr);
}

TEST(KxMap, RemoveReturnsTheNodeOfTheNextElement) {
    std::mt19937 random(99);
    IntMap map;
    std::map<unsigned int, int> model;
    for (unsigned int i = 0; i < 300; ++i) {
        const unsigned int key = random() % 1000;
        map[key] = static_cast<int>(i);
        model[key] = static_cast<int>(i);
    }
    while (!model.empty()) {
        auto victim = model.begin();
        std::advance(victim, random() % model.size());
        // The successor is taken while the victim is still in the model. Erasing from a std::map
        // leaves iterators to other elements valid, so following can still be used.
        auto following = std::next(victim);
        Node* next = map.removeNode(map.find(victim->first));
        if (following == model.end()) {
            EXPECT_EQ(next, nullptr);
        } else {
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->key, following->first);
            // The value is compared as well as the key, because a removal may move the successor
            // into the removed element's node and both parts have to move together.
            EXPECT_EQ(next->value, following->second);
        }
        model.erase(victim);
        checkTree(map, model);
    }
}

TEST(KxMap, SmallShapes) {
    IntMap map;
    // 2 lands as the right child of 1, which is the left child of 3. A left turn at 1 and a right
    // turn at 3 bring 2 to the root.
    map[3] = 30;
    map[1] = 10;
    map[2] = 20;
    std::vector<unsigned int> keys;
    for (Node* node = map.first(); node != nullptr; node = IntMap::next(node)) {
        keys.push_back(node->key);
    }
    EXPECT_EQ(keys, (std::vector<unsigned int>{1, 2, 3}));
    EXPECT_EQ(map.root()->key, 2u) << "the inner-child case rotates twice";

    // operator[] adds exactly one default node and returns the same value afterwards.
    IntMap fresh;
    int& value = fresh[7];
    EXPECT_EQ(value, 0);
    value = 5;
    EXPECT_EQ(fresh[7], 5);
    EXPECT_EQ(fresh.count(), 1u);
    fresh.erase(8);
    EXPECT_EQ(fresh.count(), 1u);

    // Largest element: null. Two children: the same node, now holding the successor.
    IntMap shape;
    // Inserted level by level, these keys need no rotation: 20 is the root, 10 holds 5 and 15, and
    // 30 holds 25 and 35.
    for (unsigned int k : {20u, 10u, 30u, 5u, 15u, 25u, 35u}) {
        shape[k] = static_cast<int>(k);
    }
    EXPECT_EQ(shape.removeNode(shape.find(35)), nullptr);
    // Node 10 has two children, so 15 moves into it and the old pointer stays usable with a new
    // key. Code that keeps node pointers across a removal must expect this.
    Node* ten = shape.find(10);
    Node* next = shape.removeNode(ten);
    EXPECT_EQ(next, ten);
    EXPECT_EQ(next->key, 15u);
    // A leaf that is a right child: the first ancestor with a larger key.
    IntMap leafTree;
    for (unsigned int k : {20u, 10u, 30u, 5u, 15u}) {
        leafTree[k] = static_cast<int>(k);
    }
    Node* fifteen = leafTree.find(15);
    // These assertions confirm the shape the case needs: 15 is a leaf to the right of 10, so its
    // successor is the grandparent 20 and not its parent.
    ASSERT_EQ(fifteen->parent->right, fifteen);
    ASSERT_EQ(fifteen->left, nullptr);
    ASSERT_EQ(fifteen->right, nullptr);
    EXPECT_EQ(leafTree.removeNode(fifteen)->key, 20u);
}

TEST(KxMap, StringKeysOrderByCodeValues) {
    KxMap<KxStringEx, KxStringEx> map;
    map["library"] = "c";
    map["ProductId"] = "b";
    map["Library"] = "a";
    map["Library"] = "a2";
    ASSERT_EQ(map.count(), 3u);
    std::vector<std::string> keys;
    for (auto* node = map.first(); node != nullptr; node = map.next(node)) {
        keys.push_back(node->key.c_str());
    }
    // 'L' (0x4C) sorts before 'P' (0x50), and both before 'l' (0x6C). Keys that differ in case are
    // separate entries.
    EXPECT_EQ(keys, (std::vector<std::string>{"Library", "ProductId", "library"}));
    EXPECT_STREQ(map["Library"].c_str(), "a2");
    EXPECT_EQ(map.find("LIBRARY"), nullptr);
}

TEST(KxMap, OwnsValuesButNotWhatPointersPointTo) {
    {
        KxMap<unsigned int, Counted> map;
        for (unsigned int i = 0; i < 50; ++i) {
            // Indexing alone creates the element with a default value; no assignment is needed.
            map[i];
        }
        map.erase(10);
        EXPECT_EQ(Counted::live, 49);
    }
    EXPECT_EQ(Counted::live, 0);
    Counted* record = new Counted;
    {
        KxMap<unsigned int, Counted*> map;
        // A map of pointers destroys its nodes but not the pointees, so record outlives the scope
        // and the test deletes it.
        map[1] = record;
    }
    EXPECT_EQ(Counted::live, 1);
    delete record;
}

// Checks order alone, because this tree is not held to the colour rules. Some of the 100 removals
// can name keys that are already gone.
TEST(KxMap, PlainBinaryTreeKeepsOrder) {
    kxdrv::BinaryTree<unsigned int, int> tree;
    std::mt19937 random(7);
    std::map<unsigned int, int> model;
    for (int i = 0; i < 200; ++i) {
        const unsigned int key = random() % 100;
        tree[key] = i;
        model[key] = i;
    }
    for (int i = 0; i < 100; ++i) {
        const unsigned int key = random() % 100;
        tree.erase(key);
        model.erase(key);
    }
    std::vector<unsigned int> keys;
    for (auto* node = tree.first(); node != nullptr; node = tree.next(node)) {
        keys.push_back(node->key);
    }
    std::vector<unsigned int> expected;
    for (const auto& entry : model) {
        expected.push_back(entry.first);
    }
    EXPECT_EQ(keys, expected);
}

TEST(LinkedList, AppendRemoveClear) {
    kxdrv::LinkedList<int*> list;
    int values[3] = {1, 2, 3};
    auto* first = list.append(&values[0]);
    auto* middle = list.append(&values[1]);
    auto* last = list.append(&values[2]);
    list.remove(middle);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(first->next, last);
    EXPECT_EQ(last->prev, first);
    list.remove(first);
    EXPECT_EQ(list.head, last);
    list.clear();
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.count, 0u);
    // The list holds addresses of stack integers, so remove and clear may free nodes but must
    // leave the pointees alone.
    EXPECT_EQ(values[2], 3);
}
