/*
 * Checks the array, dictionary, hash table, list and stack, by content and also by inner layout.
 * Subclasses of the array and the dictionary reach into their slots and nodes, so slot positions
 * and the tree rules can be tested directly. An element type keeps one static count of live
 * objects that several tests share, so each of them has to end with that count back at 0. Random
 * runs use fixed seeds and are compared with the standard library's map and sort, so a failure
 * repeats with the same data.
 */
#include "foundation/KxArray.h"
#include "foundation/KxDictionary.h"
#include "foundation/KxDocumentPool.h"
#include "foundation/KxException.h"
#include "foundation/KxHashTable.h"
#include "foundation/KxList.h"
#include "foundation/KxStack.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Counts live elements so that every construction is matched by exactly one destruction.
struct Counted {
    // Shared by the tests that use this type. Temporaries count as well while they live, so it is
    // read only between statements, when just the stored elements and named objects remain.
    static int live;
    int value;
    Counted(int v) : value(v) { ++live; }
    Counted(const Counted& other) : value(other.value) { ++live; }
    // Assignment neither creates nor ends an element, so it leaves the count alone.
    Counted& operator=(const Counted& other) = default;
    ~Counted() { --live; }
    bool operator==(const Counted& other) const { return value == other.value; }
};
int Counted::live = 0;

// Shows the storage layout that the array's performance rests on.
template <typename T> struct InspectedArray : KxArray<T> {
    // Elements occupy the slots from first up to but not including last. After 6 appends and one
    // removal at the front these are 1 and 6, which makes 5 elements.
    int slots() const { return this->m_capacity; }
    int first() const { return this->m_start; }
    int last() const { return this->m_end; }
    // The state an array is left in when its storage could not be allocated.
    void dropStorage() {
        // The elements are destroyed first, because free runs no destructors. The pointer and the
        // capacity are then cleared so that nothing reaches the freed block.
        this->removeAll();
        std::free(static_cast<void*>(this->m_items));
        this->m_items = nullptr;
        this->m_capacity = 0;
    }
};

std::vector<int> valuesOf(const KxArray<Counted>& array) {
    std::vector<int> values;
    for (int i = 0; i < array.count(); ++i) {
        values.push_back(array.at(i).value);
    }
    return values;
}

// Runs f and hands back what it threw. If nothing is thrown the result is T(), which fails the
// comparison with an expected code of another value; an exception of a different type passes
// through and fails the test.
template <typename T> T caught(const std::function<void()>& f) {
    try {
        f();
    } catch (T e) {
        return e;
    }
    return T();
}

// Each array lives in a block of its own, so its destructor has run before the count of live
// elements is compared with 0.
TEST(KxArray, GrowsByEightOrReusesFreeRoomAtTheFront) {
    {
        InspectedArray<Counted> array;
        EXPECT_EQ(array.slots(), 8);
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(array.append(Counted(i)));
        }
        EXPECT_EQ(array.slots(), 8);
        ASSERT_TRUE(array.append(Counted(8)));
        EXPECT_EQ(array.slots(), 16);
        EXPECT_EQ(array.count(), 9);
    }
    {
        InspectedArray<Counted> array;
        for (int i = 0; i < 8; ++i) {
            array.append(Counted(i));
        }
        ASSERT_TRUE(array.removeAt(0)); // only advances the start
        EXPECT_EQ(array.first(), 1);
        // The last slot is taken but slot 0 is free, so the 7 elements move down by one and the
        // new one goes into slot 7.
        ASSERT_TRUE(array.append(Counted(8)));
        EXPECT_EQ(array.slots(), 8); // shifted down by one slot instead of growing
        EXPECT_EQ(array.first(), 0);
        EXPECT_EQ(valuesOf(array), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(KxArray, QueueUseMovesNothingUntilTheStorageIsFull) {
    InspectedArray<Counted> array;
    for (int i = 0; i < 6; ++i) {
        array.append(Counted(i));
    }
    for (int i = 0; i < 5; ++i) {
        array.removeAt(0);
        // Taking from the front leaves the remaining elements in their slots: only the start
        // moves, from 1 to 5, while the end stays at 6.
        EXPECT_EQ(array.first(), i + 1);
        EXPECT_EQ(array.last(), 6);
    }
    EXPECT_EQ(valuesOf(array), std::vector<int>{5});
}

// The expected start and end are slot numbers after the removal; together they tell which side of
// the gap was moved.
struct RemoveCase {
    int count;
    int index;
    int expectedStart;
    int expectedEnd;
};

// The number of elements before the index is compared with count - index, which includes the
// removed one. Index 2 of 5 has 2 against 3, so elements 0 and 1 move up and the start becomes 1.
// On a tie, as with index 2 of 4, the back moves.
TEST(KxArray, RemovalMovesTheShorterSide) {
    const RemoveCase cases[] = {
        {5, 2, 1, 5},               // 2 before, 3 from it: the front moves up
        {4, 2, 0, 3},               // 2 before, 2 from it: the back moves down
        {5, 3, 0, 4},               // 3 before, 2 from it
        {5, 1, 1, 5}, {5, 0, 1, 5}, // the first: start advances
        {5, 4, 0, 4},               // the last: end drops
    };
    for (const RemoveCase& c : cases) {
        InspectedArray<Counted> array;
        std::vector<int> expected;
        for (int i = 0; i < c.count; ++i) {
            array.append(Counted(i));
            expected.push_back(i);
        }
        ASSERT_TRUE(array.removeAt(c.index));
        expected.erase(expected.begin() + c.index);
        EXPECT_EQ(array.first(), c.expectedStart) << c.count << " remove " << c.index;
        EXPECT_EQ(array.last(), c.expectedEnd) << c.count << " remove " << c.index;
        EXPECT_EQ(valuesOf(array), expected);
        // Moving the elements across the gap must end the life of exactly one of them.
        EXPECT_EQ(Counted::live, c.count - 1);
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(KxArray, AccessAndRemovalOutsideTheElements) {
    InspectedArray<int> array;
    array.append(1);
    array.append(2);
    EXPECT_EQ(caught<eKxException>([&] { array.at(2); }), eKxExceptionOutOfRange);
    EXPECT_EQ(caught<eKxException>([&] { array.at(-1); }), eKxExceptionOutOfRange);
    EXPECT_FALSE(array.removeAt(2));
    EXPECT_FALSE(array.removeAt(-1));
    array.removeAt(0);
    // Slot 1 does hold an element now, but as index 0. An index checked against the end slot
    // instead of the count would let 1 through and read past the elements.
    EXPECT_EQ(caught<eKxException>([&] { array.at(1); }), eKxExceptionOutOfRange); // counts from the start
    EXPECT_EQ(array.at(0), 2);

    array.dropStorage();
    // The array is also empty here, so missing storage has to be tested before the range, or the
    // other exception would come out.
    EXPECT_EQ(caught<eKxException>([&] { array.at(0); }), eKxExceptionNoMemory);
    // An append does not try to allocate again; an array that lost its storage stays unusable.
    EXPECT_FALSE(array.append(3));
    EXPECT_FALSE(array.removeAt(0));
    EXPECT_EQ(array.indexOf(3), -1);
    KxArray<int> copy(array); // a copy of an array without storage has none either
    EXPECT_FALSE(copy.append(1));
}

TEST(KxArray, AppendingItsOwnElementSurvivesGrowthAndShifts) {
    KxArray<KxString> array;
    for (int i = 0; i < 8; ++i) {
        KxString s;
        s.format("element %d", i);
        array.append(s);
    }
    // All 8 slots are taken, so the argument refers into the block that growth replaces. The
    // element must be copied while the old block still exists.
    ASSERT_TRUE(array.append(array.at(3))); // the storage grows under the reference
    EXPECT_STREQ(array.at(8).c_str(), "element 3");
    // 9 elements and 7 fillers fill the 16 slots, so after one removal at the front the next
    // append has to shift instead of grow.
    for (int i = 0; i < 7; ++i) {
        array.append(KxString("filler"));
    }
    array.removeAt(0);
    // Index 1 is slot 2 and holds "element 2". After the shift down the same slot holds "element
    // 3", which is what a value read too late would show.
    ASSERT_TRUE(array.append(array.at(1))); // the elements shift under the reference
    EXPECT_STREQ(array.at(15).c_str(), "element 2");
}

TEST(KxArray, RemoveAllKeepsTheStorage) {
    InspectedArray<Counted> array;
    for (int i = 0; i < 20; ++i) {
        array.append(Counted(i));
    }
    array.removeAt(0);
    array.removeAll();
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.first(), 0);
    // 20 elements needed three steps of 8. The 24 slots stay for reuse, and the start returns to 0
    // although a removal had moved it.
    EXPECT_EQ(array.slots(), 24);
}

TEST(KxArray, CopiesKeepTheSlotsAndAreIndependent) {
    InspectedArray<Counted> source;
    for (int i = 0; i < 10; ++i) {
        source.append(Counted(i));
    }
    source.removeAt(0);
    source.removeAt(0);
    InspectedArray<Counted> copy(source);
    // A copy keeps the elements in their slots, with the two free ones in front, instead of
    // packing them to the start.
    EXPECT_EQ(copy.first(), 2);
    EXPECT_EQ(copy.slots(), 16);
    EXPECT_EQ(valuesOf(copy), valuesOf(source));
    copy.at(0).value = 99;
    EXPECT_EQ(source.at(0).value, 2);

    KxArray<Counted> target;
    target.append(Counted(-1));
    target = source;
    EXPECT_EQ(valuesOf(target), valuesOf(source));
    target = target;
    EXPECT_EQ(valuesOf(target), valuesOf(source));
    // Source, copy and target hold 8 elements each. The old element of the target is gone, and the
    // self-assignment neither lost nor doubled any.
    EXPECT_EQ(Counted::live, 3 * 8);
}

TEST(KxArray, IndexOfFindsPointers) {
    int a = 0, b = 0, c = 0;
    KxArray<int*> pointers;
    EXPECT_EQ(pointers.indexOf(&a), -1);
    pointers.append(&a);
    pointers.append(&b);
    pointers.append(&b);
    pointers.removeAt(0);
    // The result counts from the first element, not from slot 0: b lies in slots 1 and 2 and is
    // found at index 0, the first match.
    EXPECT_EQ(pointers.indexOf(&b), 0);
    EXPECT_EQ(pointers.indexOf(&a), -1);
    EXPECT_EQ(pointers.indexOf(&c), -1);
}

// Orders by value. The user pointer must point to an int of 1 for ascending or -1 for descending
// order, which flips the sign of the result.
int compareCounted(const Counted& a, const Counted& b, void* user) {
    const int direction = *static_cast<int*>(user);
    return direction * (a.value < b.value ? -1 : (a.value > b.value ? 1 : 0));
}

TEST(KxArray, HeapSortSortsExactlyTheLiveElements) {
    std::mt19937 random(7);
    // The sizes cover an empty array, a single element, and counts on both sides of a full 8 slots
    // and beyond.
    for (int n : {0, 1, 2, 3, 7, 8, 33, 100, 257}) {
        InspectedArray<Counted> array;
        // -1000 and 1000 lie outside the values 0 to 49 used below, so a sort that starts at slot
        // 0 would bring one of them to an end of the result.
        array.append(Counted(-1000)); // removed below: its slot must not take part
        array.append(Counted(1000));
        std::vector<int> expected;
        for (int i = 0; i < n; ++i) {
            // Only 50 different values, so the longer runs must contain equal elements.
            int v = int(random() % 50);
            array.append(Counted(v));
            expected.push_back(v);
        }
        array.removeAt(0);
        array.removeAt(0);
        // With n = 0 the two removals leave no element, and where the start then lies is not
        // pinned down.
        if (n > 0) {
            ASSERT_EQ(array.first(), 2);
        }
        int ascending = 1;
        array.heapSort(compareCounted, &ascending);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(valuesOf(array), expected) << n;
        int descending = -1;
        // Sorts the ascending result into descending order, so the input is in exactly the
        // opposite order.
        array.heapSort(compareCounted, &descending);
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(valuesOf(array), expected) << n;
        // Elements the sort set aside while swapping must be gone, and none may be lost or
        // doubled.
        EXPECT_EQ(Counted::live, n);
    }
}

// Checks the red-black rules over the whole tree through the dictionary's own nodes.
template <typename K, typename V> struct CheckedDictionary : KxDictionary<K, V> {
    using Tree = KxDictionary<K, V>;
    using Node = typename Tree::Node;

    // Starts out valid. The height counts nodes on the longest path, so a lone root has height 1.
    struct Report {
        int count = 0;
        int height = 0;
        bool valid = true;
        std::string fault;
    };

    // Tests the two rules that concern only the root, then walks the tree without key limits,
    // which is what the two null pointers mean.
    Report check() const {
        Report report;
        if (this->m_root != nullptr && Tree::colourOf(this->m_root) != Tree::Black) {
            fail(report, "red root");
        }
        if (this->m_root != nullptr && this->m_root->parent != nullptr) {
            fail(report, "root with a parent");
        }
        walk(this->m_root, nullptr, nullptr, 1, report);
        return report;
    }

    Node* rootNode() const { return this->m_root; }

private:
    // Keeps the first fault only, since later ones often follow from it and would hide the cause.
    static void fail(Report& report, const std::string& fault) {
        if (report.valid) {
            report.valid = false;
            report.fault = fault;
        }
    }

    // Returns the black height of the subtree.
    static int walk(const Node* node, const K* low, const K* high, int depth, Report& report) {
        // A missing child counts as a black leaf, so the black height of an empty subtree is 1.
        if (node == nullptr) {
            return 1;
        }
        ++report.count;
        report.height = std::max(report.height, depth);
        // The key must lie strictly between the limits, so equal keys are a fault as well. The
        // limits come from all ancestors, not just the parent: below a root of 50, a 60 placed to
        // the right of 30 is fine for 30 but breaks the upper limit of 50.
        if ((low != nullptr && !(*low < node->key)) || (high != nullptr && !(node->key < *high))) {
            fail(report, "keys out of order");
        }
        for (const Node* child : {node->left, node->right}) {
            if (child != nullptr && child->parent != node) {
                fail(report, "broken parent link");
            }
            // The child may be null here, so the colour query has to accept null and must not
            // answer red for it.
            if (Tree::colourOf(node) == Tree::Red && Tree::colourOf(child) == Tree::Red) {
                fail(report, "red node with a red child");
            }
        }
        // Going left narrows the upper limit to this key, going right the lower one.
        const int left = walk(node->left, low, &node->key, depth + 1, report);
        const int right = walk(node->right, &node->key, high, depth + 1, report);
        if (left != right) {
            fail(report, "unequal black heights");
        }
        // Only a black node adds to the height. A black root with two red leaves gives 1 for each
        // leaf and 2 for itself. If the sides differ the fault is already recorded, so returning
        // the left one is enough.
        return left + (Tree::colourOf(node) == Tree::Black ? 1 : 0);
    }
};

// The known height limit of a red-black tree with n nodes: at least half of each path is black.
// For 1000 nodes it is about 19.9, so at most 19 levels.
double heightBound(int n) {
    return 2 * std::log2(double(n) + 1);
}

TEST(KxDictionary, StaysARedBlackTreeUnderRandomInsertsAndRemovals) {
    CheckedDictionary<unsigned, unsigned> dictionary;
    std::map<unsigned, unsigned> reference;
    // A fixed seed and plain remainders instead of a standard distribution, so the sequence is the
    // same on every platform.
    std::mt19937 random(12345);
    const int operations = 300000;
    for (int op = 0; op < operations; ++op) {
        // Key range and mix shift over the run, so the tree grows, shrinks and grows again.
        const unsigned range = op < operations / 2 ? 4096 : 1024;
        const unsigned key = unsigned(random() % range);
        // 65 of 100 operations insert in the first third, 45 after it. From the middle on only
        // keys below 1024 are touched, so larger ones stay in the tree until the final drain.
        const bool insert = (random() % 100) < (op < operations / 3 ? 65u : 45u);
        if (insert) {
            dictionary[key] = unsigned(op);
            reference[key] = unsigned(op);
        } else {
            // Looked up before the removal: the smallest reference key above this one, which is
            // the entry the returned iterator has to stand on.
            auto after = reference.upper_bound(key);
            const bool present = reference.count(key) != 0;
            auto next = dictionary.remove(key);
            if (present) {
                // The node that now holds the next key, or the end after the largest.
                if (after == reference.end()) {
                    ASSERT_TRUE(next.isEnd()) << "key " << key;
                } else {
                    ASSERT_FALSE(next.isEnd()) << "key " << key;
                    ASSERT_EQ(next.key(), after->first);
                    ASSERT_EQ(next.value(), after->second);
                }
                reference.erase(key);
            } else {
                // Removing an absent key gives the end iterator, not the next larger key.
                ASSERT_TRUE(next.isEnd());
            }
        }
        // The check visits every node, so it runs at each 5000th operation and at the last one
        // only.
        if (op % 5000 == 0 || op == operations - 1) {
            auto report = dictionary.check();
            ASSERT_TRUE(report.valid) << report.fault << " after " << op;
            ASSERT_EQ(report.count, int(reference.size()));
            ASSERT_LE(report.height, heightBound(report.count));
            auto it = dictionary.begin();
            for (const auto& entry : reference) {
                ASSERT_EQ(it.key(), entry.first);
                ASSERT_EQ(it.value(), entry.second);
                ++it;
            }
            ASSERT_TRUE(it.isEnd());
        }
    }
    // Drain it completely through erase.
    for (auto it = dictionary.begin(); !it.isEnd();) {
        // Erase resets the iterator it is given to the end. The loop therefore passes a copy and
        // goes on from the returned one.
        auto current = it;
        it = dictionary.erase(current);
        ASSERT_TRUE(current.isEnd());
    }
    EXPECT_EQ(dictionary.rootNode(), nullptr);
    EXPECT_EQ(dictionary.count(), 0);
}

TEST(KxDictionary, AscendingInsertsStayBalancedAndIterateInOrder) {
    CheckedDictionary<unsigned, unsigned> dictionary;
    for (unsigned key = 1; key <= 1000; ++key) {
        // In a tree without rebalancing, ascending keys would form a chain of 1000 levels; the
        // limit tested below allows 19.
        dictionary[key] = key * 2;
    }
    auto report = dictionary.check();
    ASSERT_TRUE(report.valid) << report.fault;
    EXPECT_LE(report.height, heightBound(1000));
    EXPECT_EQ(dictionary.count(), 1000);
    // Also counts the steps: 1001 after the loop proves that exactly 1000 entries were visited.
    unsigned expected = 1;
    for (auto it = dictionary.begin(); !it.isEnd(); ++it, ++expected) {
        EXPECT_EQ(it.key(), expected);
        EXPECT_EQ(it.value(), expected * 2);
    }
    EXPECT_EQ(expected, 1001u);
}

// Decoded documents fill dictionaries in ascending key order; the builder's one balancing pass
// leaves a red-black tree of every size, whether the nodes lie in one run (a block reserved from
// a document's pool) or in blocks of their own, and a key out of order or equal to an earlier one
// behaves as operator[].
TEST(KxDictionary, BuilderBalancesAscendingEntriesOnce) {
    // Runs through the sizes one by one, so full trees such as 7 or 15 nodes and those with a
    // partly filled last level both occur.
    for (unsigned n = 0; n <= 300; ++n) {
        for (bool oneRun : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << (oneRun ? " in one run" : ""));
            CheckedDictionary<unsigned, unsigned> dictionary;
            KxDocumentPool* pool = oneRun ? KxDocumentPool::create() : nullptr;
            if (pool != nullptr) {
                // Reserving has to succeed for 0 entries too, and it comes before the pool is told
                // that building has ended.
                ASSERT_TRUE(dictionary.reserve(int(n), pool));
                pool->endBuilding();
            }
            {
                // The inner scope makes sure the builder's destructor has run before the tree is
                // checked.
                KxDictionary<unsigned, unsigned>::Builder builder(dictionary);
                for (unsigned key = 0; key < n; ++key) {
                    // Odd keys 1, 3, 5 and so on, which leaves 0 free to be inserted in front of
                    // them later.
                    builder[key * 2 + 1] = key;
                }
            }
            auto report = dictionary.check();
            ASSERT_TRUE(report.valid) << report.fault;
            ASSERT_EQ(report.count, int(n));
            ASSERT_LE(report.height, heightBound(int(n)));
            unsigned expected = 1;
            for (auto it = dictionary.begin(); !it.isEnd(); ++it, expected += 2) {
                ASSERT_EQ(it.key(), expected);
            }
            // It stays a dictionary like any other.
            dictionary[0] = 99;
            // Removes the smallest key the builder placed; with n = 0 that key is absent and the
            // call must change nothing.
            dictionary.remove(1);
            report = dictionary.check();
            ASSERT_TRUE(report.valid) << report.fault;
        }
    }

    CheckedDictionary<unsigned, unsigned> dictionary;
    {
        KxDictionary<unsigned, unsigned>::Builder builder(dictionary);
        for (unsigned key : {10u, 20u, 30u, 40u, 50u}) {
            builder[unsigned(key)] = key;
        }
        builder[25u] = 1; // out of order: the rest goes in as operator[] puts it
        builder[20u] = 2; // equal to an earlier key: its value
        builder[60u] = 3;
        // The repeated key has to reach the entry just made, so its value becomes 3 + 4 = 7 and no
        // second 60 appears.
        builder[60u] += 4;
    }
    auto report = dictionary.check();
    EXPECT_TRUE(report.valid) << report.fault;
    std::vector<std::pair<unsigned, unsigned>> entries;
    for (auto it = dictionary.begin(); !it.isEnd(); ++it) {
        entries.emplace_back(it.key(), it.value());
    }
    EXPECT_EQ(entries, (std::vector<std::pair<unsigned, unsigned>>{
                           {10, 10}, {20, 2}, {25, 1}, {30, 30}, {40, 40}, {50, 50}, {60, 7}}));
}

TEST(KxDictionary, RemovalReturnsTheNodeOfTheNextKey) {
    CheckedDictionary<unsigned, unsigned> dictionary;
    for (unsigned key : {50u, 30u, 70u, 20u, 40u, 60u, 80u}) {
        dictionary[key] = key + 1;
    }
    EXPECT_TRUE(dictionary.remove(80).isEnd()); // the largest
    EXPECT_TRUE(dictionary.remove(99).isEnd()); // absent

    auto* root = dictionary.rootNode();
    ASSERT_EQ(root->key, 50u);
    ASSERT_NE(root->left, nullptr);
    ASSERT_NE(root->right, nullptr);
    // The right side holds 70 with 60 below it, so 60 is the successor. Its entry moves into the
    // root's node and its own node leaves the tree, so an iterator kept on 60 would not survive
    // this removal.
    auto next = dictionary.remove(50);
    EXPECT_EQ(next.node(), root); // two children: the same node, now with the successor's entry
    EXPECT_EQ(next.key(), 60u);
    EXPECT_EQ(next.value(), 61u);
    EXPECT_TRUE(dictionary.check().valid);

    next = dictionary.remove(20);
    EXPECT_EQ(next.key(), 30u);
    // Of the 7 keys, 80, 50 and 20 are gone; the attempt to remove 99 took nothing.
    EXPECT_EQ(dictionary.count(), 4);
}

TEST(KxDictionary, IteratorAndInsertion) {
    KxDictionary<unsigned, int> dictionary;
    EXPECT_TRUE(dictionary.begin().isEnd());
    auto end = dictionary.end();
    EXPECT_EQ(caught<eKxException>([&] { end.key(); }), eKxExceptionBadIterator);
    EXPECT_EQ(caught<eKxException>([&] { end.value(); }), eKxExceptionBadIterator);
    // Advancing the end iterator leaves it at the end, while reading its key or value throws.
    ++end;
    EXPECT_TRUE(end.isEnd());

    EXPECT_EQ(dictionary[7], 0); // a missing key gets a default value
    EXPECT_EQ(dictionary.count(), 1);
    EXPECT_EQ(dictionary.findOrInsert(8, 42), 42);
    // The value passed in is used only for a missing key, so the stored 42 stays.
    EXPECT_EQ(dictionary.findOrInsert(8, 1), 42);
    dictionary[7] = 5;
    EXPECT_EQ(dictionary.find(7).value(), 5);
    EXPECT_TRUE(dictionary.find(9).isEnd());

    KxDictionary<unsigned, int>::Iterator none;
    // An iterator that stands on no node erases nothing, and the count stays at 2.
    EXPECT_TRUE(dictionary.erase(none).isEnd());
    EXPECT_EQ(dictionary.count(), 2);
}

TEST(KxDictionary, StringKeysFollowTheCodeUnitOrder) {
    KxDictionary<KxString, unsigned> dictionary;
    // Chosen to tell orders apart: capitals sort before small letters, a prefix before the longer
    // text and the empty text first. The two-byte character has to come last; compared as signed
    // bytes it would come first.
    const char* keys[] = {"b", "a", "B", "\xC3\xA9", "z", "", "ab"};
    for (unsigned i = 0; i < 7; ++i) {
        dictionary[KxString(keys[i])] = i;
    }
    std::vector<std::string> order;
    for (auto it = dictionary.begin(); !it.isEnd(); ++it) {
        order.push_back(it.key().c_str());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "ab", "b", "z", "\xC3\xA9"}));
    EXPECT_EQ(dictionary.find(KxString("B")).value(), 2u);
}

TEST(KxDictionary, CopiesAreDeepAndKeepTheShape) {
    CheckedDictionary<unsigned, KxString> source;
    for (unsigned key = 0; key < 300; ++key) {
        KxString text;
        text.format("value %u", key);
        // The keys are multiples of 3 up to 897, so key 3 holds "value 1" and 1000, used below,
        // cannot occur in the source.
        source[key * 3] = text;
    }
    CheckedDictionary<unsigned, KxString> copy(source);
    auto report = copy.check();
    EXPECT_TRUE(report.valid) << report.fault;
    EXPECT_EQ(report.count, 300);
    // Equal heights show that the nodes are copied as they stand. Inserting the keys again in
    // order could give another shape.
    EXPECT_EQ(report.height, source.check().height);
    copy[3] = "changed";
    copy.remove(0);
    EXPECT_STREQ(source.find(3).value().c_str(), "value 1");
    EXPECT_FALSE(source.find(0).isEnd());

    KxDictionary<unsigned, KxString> target;
    target[1000] = "old";
    target = source;
    // Assignment replaces the old content; it does not merge the source into it.
    EXPECT_TRUE(target.find(1000).isEnd());
    EXPECT_EQ(target.count(), 300);
    target = target;
    EXPECT_EQ(target.count(), 300);
}

TEST(KxDictionary, PlainTreeRemovalReturnsTheSuccessorToo) {
    struct PlainTree : BinaryTreeBase<unsigned, unsigned> {
        void add(unsigned key) { insertNode(createNode(key, key)); }
        // The base removes nodes, not keys, so the node is looked up here first.
        Node* drop(unsigned key) {
            Node* node = m_root;
            while (node != nullptr && node->key != key) {
                node = key < node->key ? node->left : node->right;
            }
            return removeNode(node);
        }
        std::vector<unsigned> keys() const {
            std::vector<unsigned> out;
            // Leftmost is called only with a root, so an empty tree gives an empty list.
            for (Node* node = m_root ? leftmost(m_root) : nullptr; node != nullptr; node = successor(node)) {
                out.push_back(node->key);
            }
            return out;
        }
    } tree;
    // Without rebalancing, this order puts 5 at the root, 3 and 8 below it, and 6 under 7.
    // Dropping 5 thus has to fetch its successor from two levels further down.
    for (unsigned key : {5u, 3u, 8u, 1u, 4u, 7u, 9u, 6u}) {
        tree.add(key);
    }
    EXPECT_EQ(tree.drop(5)->key, 6u); // two children
    EXPECT_EQ(tree.drop(4)->key, 6u); // a leaf
    EXPECT_EQ(tree.drop(8)->key, 9u);
    // 9 is the largest key left, so there is no next node and the result is null.
    EXPECT_EQ(tree.drop(9), nullptr);
    EXPECT_EQ(tree.keys(), (std::vector<unsigned>{1, 3, 6, 7}));
}

TEST(KxHashTable, InsertsFindsAndRefusesDuplicates) {
    int first = 1, second = 2;
    KxHashTable<KxString, int*> table(31);
    EXPECT_TRUE(table.insert(KxString("gain"), &first));
    EXPECT_FALSE(table.insert(KxString("gain"), &second));
    int* found = nullptr;
    ASSERT_TRUE(table.find(KxString("gain"), found));
    // A refused insert must leave the first value in place.
    EXPECT_EQ(found, &first);
    EXPECT_FALSE(table.find(KxString("Gain"), found));

    // Many keys in few buckets: every chain is walked correctly.
    KxHashTable<KxString, int*> small(3);
    // Sized once before the addresses are taken, so the pointers stored in the table stay valid.
    // With 200 keys in 3 buckets at least one chain has 67 or more entries.
    std::vector<int> values(200);
    for (int i = 0; i < 200; ++i) {
        KxString key;
        key.format("key%d", i);
        ASSERT_TRUE(small.insert(key, &values[i]));
    }
    for (int i = 0; i < 200; ++i) {
        KxString key;
        key.format("key%d", i);
        ASSERT_TRUE(small.find(key, found));
        EXPECT_EQ(found, &values[i]);
    }
    small.removeAll();
    EXPECT_FALSE(small.find(KxString("key0"), found));
    // After being emptied the table takes a former key again, so its buckets are still usable.
    EXPECT_TRUE(small.insert(KxString("key0"), &first));

    KxHashTable<KxString, int*> degenerate(0); // no buckets asked for: one chain
    EXPECT_TRUE(degenerate.insert(KxString("x"), &first));
    EXPECT_TRUE(degenerate.find(KxString("x"), found));
}

TEST(KxHashTable, VariantKeysOfDifferentWidthsMeet) {
    int a = 1, b = 2, c = 3;
    KxHashTable<KxVariant, int*> table(31);
    ASSERT_TRUE(table.insert(KxVariant(std::uint64_t(5)), &a));
    // 2^32 + 1 does not fit in 32 bits, so this key can only be matched by the other 64-bit type,
    // which differs in sign.
    ASSERT_TRUE(table.insert(KxVariant(std::int64_t(0x100000001LL)), &b));
    ASSERT_TRUE(table.insert(KxVariant("level"), &c));
    int* found = nullptr;
    // Keys that compare equal must also hash alike whatever their width, otherwise the search
    // would look in the wrong bucket.
    EXPECT_TRUE(table.find(KxVariant(std::uint8_t(5)), found));
    EXPECT_EQ(found, &a);
    EXPECT_TRUE(table.find(KxVariant(std::uint64_t(0x100000001ULL)), found));
    EXPECT_EQ(found, &b);
    EXPECT_TRUE(table.find(KxVariant(KxString("level")), found));
    EXPECT_EQ(found, &c);
    // A third width of the number 5 still counts as the same key and is refused.
    EXPECT_FALSE(table.insert(KxVariant(std::int32_t(5)), &c));
}

// In one chain, the integer 0 and a text that is no number stay two keys.
TEST(KxHashTable, IntegerAndTextKeysInOneChainStayApart) {
    int zero = 0, text = 1, flag = 2;
    // With one bucket the hash cannot separate the keys, so only their comparison does. A
    // comparison that turned the text into a number could take "gain" for 0.
    KxHashTable<KxVariant, int*> table(1);
    ASSERT_TRUE(table.insert(KxVariant(std::int32_t(0)), &zero));
    ASSERT_TRUE(table.insert(KxVariant("gain"), &text));
    ASSERT_TRUE(table.insert(KxVariant(true), &flag));
    int* found = nullptr;
    ASSERT_TRUE(table.find(KxVariant("gain"), found));
    EXPECT_EQ(found, &text);
    ASSERT_TRUE(table.find(KxVariant(std::uint8_t(0)), found));
    EXPECT_EQ(found, &zero);
    ASSERT_TRUE(table.find(KxVariant(true), found));
    EXPECT_EQ(found, &flag);
    // The removal has to pick the text entry and leave the integer 0, which the last lookup
    // confirms.
    EXPECT_TRUE(table.remove(KxVariant("gain")));
    ASSERT_TRUE(table.find(KxVariant(std::int32_t(0)), found));
    EXPECT_EQ(found, &zero);
}

TEST(KxHashTable, RemoveUnlinksFromAnywhereInTheChain) {
    int values[3] = {0, 1, 2};
    KxHashTable<KxString, int*> table(1); // one chain: head, middle and tail positions
    const char* keys[3] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(table.insert(KxString(keys[i]), &values[i]));
    }
    // Whichever end new entries are put at, b lies in the middle of the three. The removals of c
    // and a then take the two ends.
    EXPECT_TRUE(table.remove(KxString("b")));
    EXPECT_FALSE(table.remove(KxString("b")));
    EXPECT_TRUE(table.remove(KxString("c")));
    int* found = nullptr;
    EXPECT_FALSE(table.find(KxString("c"), found));
    ASSERT_TRUE(table.find(KxString("a"), found));
    EXPECT_EQ(found, &values[0]);
    EXPECT_TRUE(table.remove(KxString("a")));
    EXPECT_FALSE(table.find(KxString("a"), found));
    EXPECT_TRUE(table.insert(KxString("b"), &values[1]));
}

TEST(KxList, AppendRemoveAndIterate) {
    KxList<Counted> list;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(list.append(Counted(i)));
    }
    EXPECT_EQ(list.count(), 5);
    auto* node = list.first()->next->next; // 2
    // Remove takes the pointer by reference: it sets it to null and returns the node that
    // followed.
    auto* next = list.remove(node);
    EXPECT_EQ(node, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->value.value, 3);
    auto* head = list.first();
    EXPECT_EQ(list.remove(head)->value.value, 1);
    auto* tail = list.last();
    EXPECT_EQ(list.remove(tail), nullptr);
    // The node type is taken from an existing pointer. Removing null changes nothing and gives
    // null.
    decltype(head) none = nullptr;
    EXPECT_EQ(list.remove(none), nullptr);

    std::vector<int> values;
    for (auto* n = list.first(); n != nullptr; n = n->next) {
        values.push_back(n->value.value);
    }
    EXPECT_EQ(values, (std::vector<int>{1, 3}));
    // Removing 2 from between 1 and 3 must also have joined the backward link, which the forward
    // loop above does not see.
    EXPECT_EQ(list.last()->previous, list.first());
    list.removeLast();
    list.removeLast();
    // Only two elements were left, so this third call meets an empty list and must do nothing.
    list.removeLast();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(list.last(), nullptr);
    list.append(Counted(9));
    EXPECT_EQ(Counted::live, 1); // the destructor frees the rest
}

TEST(KxStack, PushPopAndRemoveAll) {
    {
        KxStack<Counted> stack;
        // Top gives a pointer, so an empty stack can answer with null.
        EXPECT_EQ(stack.top(), nullptr);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(stack.push(Counted(i)));
        }
        EXPECT_EQ(stack.count(), 4);
        EXPECT_EQ(stack.top()->value, 3);
        // This object counts as live too, so the total is compared with 0 only after the block has
        // ended.
        Counted out(0);
        ASSERT_TRUE(stack.pop(out));
        EXPECT_EQ(out.value, 3);
        EXPECT_EQ(stack.top()->value, 2);
        stack.removeAll();
        EXPECT_EQ(stack.count(), 0);
        EXPECT_FALSE(stack.pop(out));
        // These two are left on the stack on purpose: its destructor has to free them for the
        // count to reach 0.
        stack.push(Counted(5));
        stack.push(Counted(6));
    }
    EXPECT_EQ(Counted::live, 0);
}

} // namespace
