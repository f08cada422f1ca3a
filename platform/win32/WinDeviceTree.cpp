/*
 * Keeps the device nodes and their interfaces in two flat lists under one mutex, and resolves the
 * names passed to an open to the interface that serves them. Nodes stand in the order they were
 * added, which puts a parent before its children, and subtree removal depends on that. Lookups
 * hand out copies, so callers hold no reference into the lists. Changes to the interfaces are
 * reported to a single listener after the mutex is released, so the listener may call back into
 * the tree.
 */
#include "platform/win32/WinDeviceTree.h"

#include "platform/win32/internal/WinDeviceOpenHook.h"
#include "platform/win32/internal/WinDeviceText.h"

#include <algorithm>

namespace {

// Lowers only the hex letters, 'B' to 'b' for instance; digits and punctuation pass unchanged.
// Path lookups ignore case, so this affects just how the path reads.
std::u16string guidText(const GUID& guid) {
    std::string text = KxGuidToString(guid);
    std::u16string wide;
    for (char c : text) {
        wide.push_back(static_cast<char16_t>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
    }
    return wide;
}

} // namespace

WinDeviceTree& WinDeviceTree::instance() {
    // Never destroyed: threads abandoned at exit may still open devices.
    static WinDeviceTree* tree = new WinDeviceTree;
    return *tree;
}

WinDeviceTree::WinDeviceTree() {
    // The root is its own entry with parent 0, so top-level nodes can name kRoot as their parent
    // and pass the same check as the others.
    m_nodes.push_back(Node{kRoot, 0, u"HTREE\\ROOT\\0", {}, u"", u""});
}

// There is one slot: a new listener replaces the old, and null stops the reports. A change that
// has already copied the old pointer may still call it after this returns.
void WinDeviceTree::setInterfaceListener(InterfaceListener listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = listener;
}

DEVINST WinDeviceTree::addNode(DEVINST parent, const std::u16string& instanceId,
                               const std::vector<std::u16string>& hardwareIds,
                               const std::u16string& description, const std::u16string& driverKey) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool parentKnown = false;
    // The loop goes on after the parent is found, because a duplicate instance id may stand
    // further down the list. Ids that differ only in case count as duplicates, and 0 reports a
    // refusal.
    for (const Node& node : m_nodes) {
        if (winDeviceTextEqualNoCase(node.instanceId, instanceId)) {
            return 0;
        }
        parentKnown = parentKnown || node.devInst == parent;
    }
    if (!parentKnown || instanceId.empty()) {
        return 0;
    }
    const DEVINST devInst = m_nextDevInst++;
    m_nodes.push_back(Node{devInst, parent, instanceId, hardwareIds, description, driverKey});
    return devInst;
}

bool WinDeviceTree::removeNode(DEVINST devInst) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (devInst == kRoot) {
        return false;
    }
    // For example, with 6 under 5 and 7 under 6, removing 5 grows this list to 5, 6, 7. The erase
    // below keeps the remaining nodes in order, so the next removal can rely on the same single
    // pass.
    std::vector<DEVINST> doomed{devInst};
    // Nodes are added after their parents, so one pass in order collects the whole subtree.
    for (const Node& node : m_nodes) {
        if (std::find(doomed.begin(), doomed.end(), node.parent) != doomed.end()) {
            doomed.push_back(node.devInst);
        }
    }
    const auto isDoomed = [&](DEVINST d) {
        return std::find(doomed.begin(), doomed.end(), d) != doomed.end();
    };
    const std::size_t before = m_nodes.size();
    m_nodes.erase(
        std::remove_if(m_nodes.begin(), m_nodes.end(), [&](const Node& n) { return isDoomed(n.devInst); }),
        m_nodes.end());
    // Copied before the erase, because the listener is called once the lock is gone and the
    // entries no longer exist.
    std::vector<Interface> removed;
    for (const Interface& i : m_interfaces) {
        if (isDoomed(i.devInst)) {
            removed.push_back(i);
        }
    }
    m_interfaces.erase(std::remove_if(m_interfaces.begin(), m_interfaces.end(),
                                      [&](const Interface& i) { return isDoomed(i.devInst); }),
                       m_interfaces.end());
    const bool changed = m_nodes.size() != before;
    const InterfaceListener listener = m_listener;
    lock.unlock();
    if (listener != nullptr) {
        for (const Interface& i : removed) {
            listener(i, false);
        }
    }
    return changed;
}

// Answers the new path, or an empty string when the node is unknown or the root, the provider is
// null, or the node already has this class with the same reference string. The same class may
// appear twice on a node if the reference strings differ.
std::u16string WinDeviceTree::addInterface(DEVINST devInst, const GUID& interfaceClass,
                                           const std::u16string& referenceString,
                                           std::shared_ptr<WinDeviceProvider> provider) {
    winDeviceInstallOpenHook();
    std::unique_lock<std::mutex> lock(m_mutex);
    auto node =
        std::find_if(m_nodes.begin(), m_nodes.end(), [&](const Node& n) { return n.devInst == devInst; });
    if (node == m_nodes.end() || devInst == kRoot || !provider) {
        return {};
    }
    for (const Interface& i : m_interfaces) {
        if (i.devInst == devInst && i.interfaceClass == interfaceClass &&
            winDeviceTextEqualNoCase(i.referenceString, referenceString)) {
            return {};
        }
    }
    // Instance id A\B\0 with reference string r becomes \\?\A#B#0#guid\r. The id's backslashes
    // turn into '#' because findInterfaceForName takes a backslash right after a path as the start
    // of the file name.
    std::u16string path = u"\\\\?\\";
    for (char16_t c : node->instanceId) {
        path.push_back(c == u'\\' ? u'#' : c);
    }
    path += u"#" + guidText(interfaceClass);
    if (!referenceString.empty()) {
        path += u"\\" + referenceString;
    }
    m_interfaces.push_back(Interface{path, interfaceClass, referenceString, devInst, std::move(provider)});
    // A copy, since another thread may grow or shrink the list as soon as the lock is released.
    const Interface added = m_interfaces.back();
    const InterfaceListener listener = m_listener;
    lock.unlock();
    if (listener != nullptr) {
        listener(added, true);
    }
    return path;
}

bool WinDeviceTree::removeInterface(const std::u16string& path) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_interfaces.begin(), m_interfaces.end(),
                           [&](const Interface& i) { return winDeviceTextEqualNoCase(i.path, path); });
    if (it == m_interfaces.end()) {
        return false;
    }
    // Must be taken before the erase, which invalidates the iterator; the listener gets this copy.
    const Interface removed = *it;
    m_interfaces.erase(it);
    const InterfaceListener listener = m_listener;
    lock.unlock();
    if (listener != nullptr) {
        listener(removed, false);
    }
    return true;
}

// Leaves `out` unchanged when the answer is false.
bool WinDeviceTree::findNode(DEVINST devInst, Node& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Node& node : m_nodes) {
        if (node.devInst == devInst) {
            out = node;
            return true;
        }
    }
    return false;
}

DEVINST WinDeviceTree::findNodeByInstanceId(const std::u16string& instanceId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Node& node : m_nodes) {
        if (winDeviceTextEqualNoCase(node.instanceId, instanceId)) {
            return node.devInst;
        }
    }
    return 0;
}

std::vector<WinDeviceTree::Interface> WinDeviceTree::interfaces(const GUID& interfaceClass,
                                                                DEVINST devInst) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Interface> found;
    // Walking the nodes first groups the result by device in the order the nodes were added, and
    // by registration order within a device. A `devInst` of 0 selects the interfaces of every
    // node.
    for (const Node& node : m_nodes) {
        if (devInst != 0 && node.devInst != devInst) {
            continue;
        }
        for (const Interface& i : m_interfaces) {
            if (i.devInst == node.devInst && i.interfaceClass == interfaceClass) {
                found.push_back(i);
            }
        }
    }
    return found;
}

// With paths P and P\r registered, the name P\r\x matches both and the longer gives the rest \x.
// The name P\rx fails the longer path, as 'x' follows it, and goes to P with the rest \rx. So
// `rest` is empty or starts with a backslash, in the caller's own case.
bool WinDeviceTree::findInterfaceForName(const std::u16string& name, Interface& out,
                                         std::u16string& rest) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Interface* best = nullptr;
    for (const Interface& i : m_interfaces) {
        if (name.size() < i.path.size() || !winDeviceTextEqualNoCase(name.substr(0, i.path.size()), i.path)) {
            continue;
        }
        if (name.size() > i.path.size() && name[i.path.size()] != u'\\') {
            continue;
        }
        // An interface without reference string is a prefix of one with; the longer path wins.
        if (best == nullptr || i.path.size() > best->path.size()) {
            best = &i;
        }
    }
    if (best == nullptr) {
        return false;
    }
    out = *best;
    rest = name.substr(best->path.size());
    return true;
}

std::vector<WinDeviceTree::Node> WinDeviceTree::nodes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Node> out;
    for (const Node& node : m_nodes) {
        // The root is an internal anchor, so an otherwise empty tree answers an empty list.
        if (node.devInst != kRoot) {
            out.push_back(node);
        }
    }
    return out;
}

std::vector<DEVINST> WinDeviceTree::children(DEVINST devInst) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DEVINST> out;
    for (const Node& node : m_nodes) {
        // Direct children only. The root's parent is 0, so without the second test a query for 0
        // would return the root.
        if (node.parent == devInst && node.devInst != kRoot) {
            out.push_back(node.devInst);
        }
    }
    return out;
}
