#pragma once
// The machine's device tree: device nodes below a root, each with its instance id, hardware
// ids and description, and the device interfaces registered on them by class GUID. The
// simulated machine and the providers build it; the SetupAPI and configuration-manager calls
// read it, and CreateFileW reaches a provider through an interface path found in it.

#include "platform/win32/WinGuid.h"
#include "platform/win32/WinSetupApi.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class WinDeviceProvider;

class WinDeviceTree {
public:
    static constexpr DEVINST kRoot = 1;

    struct Node {
        DEVINST devInst = 0;
        DEVINST parent = 0;
        std::u16string instanceId;
        std::vector<std::u16string> hardwareIds;
        std::u16string description;
        // The node's key below the driver class key ("{class}\\0001"), empty without a driver.
        std::u16string driverKey;
    };

    struct Interface {
        std::u16string path;
        GUID interfaceClass{};
        std::u16string referenceString;
        DEVINST devInst = 0;
        std::shared_ptr<WinDeviceProvider> provider;
    };

    // Told of each interface that joins or leaves the tree (with a removed node too), after the
    // change and outside the tree's lock: the device-change notifications listen here.
    using InterfaceListener = void (*)(const Interface& changed, bool arrived);

    static WinDeviceTree& instance();

    void setInterfaceListener(InterfaceListener listener);

    // Adds a node below `parent`; 0 when the parent is unknown or the instance id (compared
    // without regard to case) is taken. Devnodes are never given twice.
    DEVINST addNode(DEVINST parent, const std::u16string& instanceId,
                    const std::vector<std::u16string>& hardwareIds, const std::u16string& description,
                    const std::u16string& driverKey = {});

    // Removes the node, every node below it and all their interfaces; false for the root or an
    // unknown node. Handles already open stay with their provider.
    bool removeNode(DEVINST devInst);

    // Registers an interface of the node and returns its path,
    // "\\?\<instance id with '#' for '\'>#{class}" and "\<reference>" when there is one; empty
    // when the node is unknown or already has that class and reference.
    std::u16string addInterface(DEVINST devInst, const GUID& interfaceClass,
                                const std::u16string& referenceString,
                                std::shared_ptr<WinDeviceProvider> provider);

    bool removeInterface(const std::u16string& path);

    bool findNode(DEVINST devInst, Node& out) const;
    DEVINST findNodeByInstanceId(const std::u16string& instanceId) const;

    // Every node but the root, in the order they were added.
    std::vector<Node> nodes() const;

    // The nodes right below `devInst`, in the order they were added.
    std::vector<DEVINST> children(DEVINST devInst) const;

    // The interfaces of a class, by node in the order the nodes were added, then in the order
    // of registration; only those of `devInst` when it is not 0.
    std::vector<Interface> interfaces(const GUID& interfaceClass, DEVINST devInst = 0) const;

    // The interface whose path begins `name` (without regard to case) where the rest of `name`
    // is empty or starts with a backslash; `rest` gets that rest.
    bool findInterfaceForName(const std::u16string& name, Interface& out, std::u16string& rest) const;

private:
    WinDeviceTree();

    mutable std::mutex m_mutex;
    DEVINST m_nextDevInst = kRoot + 1;
    std::vector<Node> m_nodes;
    std::vector<Interface> m_interfaces;
    InterfaceListener m_listener = nullptr;
};
