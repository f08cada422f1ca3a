// The arrow keys over the drawn signal flow: four rows (path A and B of each DSP) of eight block
// positions with the inputs on the left, the outputs on the right and the split and join nodes
// where the topology puts them.

#include "app/controllers/SignalFlowController.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllers/BlockController.h"
#include "app/controllers/DSPController.h"
#include "app/controllers/JoinController.h"
#include "app/controllers/SplitController.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Matches whole names exactly and with regard to case. An empty topology matches nothing, so
// callers fall through to their last branch.
bool isOneOf(const QString& topology, std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
        if (topology == QLatin1String(text)) {
            return true;
        }
    }
    return false;
}

// Slots 0 to 31 are blocks, 16 to a DSP. 32 to 35 are the inputs (A and B of the first DSP, then
// of the second), 36 to 39 the outputs in the same order, 40 and 41 the splits, 42 and 43 the
// joins. These literals must stay in step with the controller's slot constants. A result of -1
// means that nothing lies that way.
int down(const SignalFlowController::FlowGrid& g, int s) {
    const QString& t0 = g.topology[0];
    const QString& t1 = g.topology[1];
    const auto b = g.slotAt;
    switch (s) {
    case 32:
        // Input B is a stop only in AB and ABJ, where path B starts at an input of its own. The
        // outputs below follow the same pattern with AB and SAB.
        return isOneOf(t0, {"AB", "ABJ"}) ? 33 : 34;
    case 33:
        return 34;
    case 34:
        return isOneOf(t1, {"AB", "ABJ"}) ? 35 : -1;
    case 35:
        return -1;
    case 36:
        return isOneOf(t0, {"AB", "SAB"}) ? 37 : 38;
    case 37:
        return 38;
    case 38:
        return isOneOf(t1, {"AB", "SAB"}) ? 39 : -1;
    case 39:
        return -1;
    case 40:
        // In AB and ABJ the split node sits in row B, before its first block, so the next DSP lies
        // below it. Otherwise it sits in row A, above path B. Its position may be 8, one past the
        // last block, hence the clamp: 8 leads to column 7.
        return isOneOf(t0, {"AB", "ABJ"}) ? b(1, 0, 0) : b(0, 1, std::min(g.split[0], 7));
    case 41:
        return isOneOf(t1, {"AB", "ABJ"}) ? -1 : b(1, 1, std::min(g.split[1], 7));
    case 42:
        return isOneOf(t0, {"AB", "SAB"}) ? b(1, 0, 7) : b(0, 1, std::min(g.join[0], 7));
    case 43:
        return isOneOf(t1, {"AB", "SAB"}) ? -1 : b(1, 1, std::min(g.join[1], 7));
    default:
        break;
    }
    const int d = s / 16;
    // Only block slots may get here, which the cases above ensure: locationOf uses the block it
    // looks up without a null test.
    const auto [p, q] = g.locationOf(s);
    // Topology A has no row B to stop at. Column 3 of the first DSP's path A then leads to column
    // 3 of the second DSP's path A.
    if (p == 1 || g.topology[d] == QLatin1String("A")) {
        return d == 0 ? b(1, 0, q) : -1;
    }
    return b(d, 1, q);
}

int up(const SignalFlowController::FlowGrid& g, int s) {
    const QString& t0 = g.topology[0];
    const QString& t1 = g.topology[1];
    const auto b = g.slotAt;
    switch (s) {
    case 32:
    case 36:
        return -1;
    case 33:
        return 32;
    case 34:
        return isOneOf(t0, {"AB", "ABJ"}) ? 33 : 32;
    case 35:
        return 34;
    case 37:
        return 36;
    case 38:
        return isOneOf(t0, {"AB", "SAB"}) ? 37 : 36;
    case 39:
        return 38;
    case 40:
        return isOneOf(t0, {"AB", "ABJ"}) ? b(0, 0, 0) : -1;
    case 41:
        if (isOneOf(t1, {"AB", "ABJ"})) {
            return b(1, 0, 0);
        }
        // Coming from the second DSP, the first row met is path B of the first, unless that DSP
        // has only path A.
        return b(0, t0 == QLatin1String("A") ? 0 : 1, std::min(g.split[1], 7));
    case 42:
        return isOneOf(t0, {"AB", "SAB"}) ? b(0, 0, 7) : -1;
    case 43:
        if (isOneOf(t1, {"AB", "SAB"})) {
            return b(1, 0, 7);
        }
        return b(0, t0 == QLatin1String("A") ? 0 : 1, std::min(g.join[1], 7));
    default:
        break;
    }
    const int d = s / 16;
    const auto [p, q] = g.locationOf(s);
    if (p != 0) {
        return b(d, 0, q);
    }
    if (d == 0) {
        return -1;
    }
    return b(0, t0 == QLatin1String("A") ? 0 : 1, q);
}

int left(const SignalFlowController::FlowGrid& g, int s) {
    const auto b = g.slotAt;
    if (s >= 32 && s < 40) {
        // The inputs wrap to the outputs of their row, the outputs step onto the path.
        const int d = ((s - 32) % 4) / 2;
        const QString& t = g.topology[d];
        // The key is 0 for input A, 1 for input B, 4 for output A and 5 for output B. Slot 38
        // gives d = (6 % 4) / 2 = 1 and key 0 + 4, so output A of the second DSP.
        switch ((s - 32) % 2 + (s >= 36 ? 4 : 0)) {
        case 0:
            return 36 + 2 * d;
        case 1:
            // In ABJ and SABJ path B ends in the join and has no output, so input B wraps to
            // output A.
            return isOneOf(t, {"A", "AB", "SAB"}) ? 37 + 2 * d : 36 + 2 * d;
        case 4:
            // A node at position 8 stands between the last block and output A, so it is met before
            // column 7.
            if (isOneOf(t, {"ABJ", "SABJ"}) && g.join[d] == 8) {
                return 42 + d;
            }
            if (t == QLatin1String("SAB") && g.split[d] == 8) {
                return 40 + d;
            }
            return b(d, 0, 7);
        default:
            return 42 + d;
        }
    }
    if (s == 40 || s == 41) {
        const int d = s - 40;
        if (isOneOf(g.topology[d], {"AB", "ABJ"})) {
            return 33 + 2 * d;
        }
        return g.split[d] == 0 ? 32 + 2 * d : b(d, 0, g.split[d] - 1);
    }
    if (s == 42 || s == 43) {
        const int d = s - 42;
        const QString& t = g.topology[d];
        if (isOneOf(t, {"AB", "SAB"})) {
            return b(d, 1, 7);
        }
        if (t == QLatin1String("SABJ") && g.split[d] == g.join[d]) {
            return 40 + d;
        }
        if (t == QLatin1String("ABJ") && g.join[d] == 0) {
            return 32 + 2 * d;
        }
        return b(d, 0, g.join[d] - 1);
    }
    const int d = s / 16;
    const QString& t = g.topology[d];
    const auto [p, q] = g.locationOf(s);
    // The join is tested before the split here and after it in right(), which keeps the two in
    // order when they share a position. With both at 3 in the first DSP, left from column 3 visits
    // 42, then 40, then column 2, and right retraces the same steps.
    if (isOneOf(t, {"SABJ", "ABJ"}) && p == 0 && q == g.join[d]) {
        return 42 + d;
    }
    if (isOneOf(t, {"SABJ", "SAB"}) && p == 0 && q == g.split[d]) {
        return 40 + d;
    }
    if (isOneOf(t, {"AB", "ABJ"}) && p == 1 && q == 0) {
        return 40 + d;
    }
    if (p == 0 && q == 0) {
        return 32 + 2 * d;
    }
    // At column 0 of a path B that branches off path A, the clamp returns the same slot and the
    // selection stays put.
    return b(d, p, std::max(q - 1, 0));
}

int right(const SignalFlowController::FlowGrid& g, int s) {
    const auto b = g.slotAt;
    if (s >= 32 && s < 40) {
        const int d = ((s - 32) % 4) / 2;
        const QString& t = g.topology[d];
        switch ((s - 32) % 2 + (s >= 36 ? 4 : 0)) {
        case 0:
            // A node at position 0 comes before the first block, so the input must lead to it
            // first.
            if (isOneOf(t, {"SAB", "SABJ"}) && g.split[d] == 0) {
                return 40 + d;
            }
            if (t == QLatin1String("ABJ") && g.join[d] == 0) {
                return 42 + d;
            }
            return b(d, 0, 0);
        case 1:
            return 40 + d;
        case 4:
            return 32 + 2 * d;
        default:
            return isOneOf(t, {"A", "AB", "ABJ"}) ? 33 + 2 * d : 32 + 2 * d;
        }
    }
    if (s == 40 || s == 41) {
        const int d = s - 40;
        const QString& t = g.topology[d];
        if (isOneOf(t, {"AB", "ABJ"})) {
            return b(d, 1, 0);
        }
        if (t == QLatin1String("SABJ") && g.split[d] == g.join[d]) {
            return 42 + d;
        }
        if (t == QLatin1String("SAB") && g.split[d] == 8) {
            return 36 + 2 * d;
        }
        return b(d, 0, g.split[d]);
    }
    if (s == 42 || s == 43) {
        const int d = s - 42;
        if (isOneOf(g.topology[d], {"AB", "SAB"})) {
            return 37 + 2 * d;
        }
        return g.join[d] == 8 ? 36 + 2 * d : b(d, 0, g.join[d]);
    }
    const int d = s / 16;
    const QString& t = g.topology[d];
    const auto [p, q] = g.locationOf(s);
    if (isOneOf(t, {"SABJ", "SAB"}) && p == 0 && q + 1 == g.split[d]) {
        return 40 + d;
    }
    if (isOneOf(t, {"SABJ", "ABJ"}) && p == 0 && q + 1 == g.join[d]) {
        return 42 + d;
    }
    // Path B leads on to the join node only where it has its own output; otherwise the clamp at
    // the end holds column 7.
    if (isOneOf(t, {"AB", "SAB"}) && p == 1 && q + 1 == 8) {
        return 42 + d;
    }
    if (p == 0 && q + 1 == 8) {
        return 36 + 2 * d;
    }
    return b(d, p, std::min(q + 1, 7));
}

} // namespace

int SignalFlowController::neighbour(const FlowGrid& grid, int slot, int direction) {
    // The four helpers divide the slot to index the DSP arrays, so anything out of range has to
    // stop here.
    if (slot < 0 || slot > Dsp1JoinBlockIndex) {
        return -1;
    }
    switch (direction) {
    case Left:
        return left(grid, slot);
    case Right:
        return right(grid, slot);
    case Up:
        return up(grid, slot);
    case Down:
        return down(grid, slot);
    default:
        return -1;
    }
}

SignalFlowController::FlowGrid SignalFlowController::flowGrid() const {
    FlowGrid grid;
    for (int d = 0; d < DspsCount; ++d) {
        // Only direct children are searched, so a property of the same name deeper in the tree is
        // not taken. If there is none, or it is not a string property, the topology stays empty.
        auto* topology = qobject_cast<QStringProperty*>(
            m_dsp[d]->findChild<QObjProperty*>(QStringLiteral("Topology"), Qt::FindDirectChildrenOnly));
        grid.topology[d] = topology != nullptr ? topology->string() : QString();
        grid.split[d] = m_dsp[d]->splitController()->positionProperty()->value();
        grid.join[d] = m_dsp[d]->joinController()->positionProperty()->value();
    }
    // Topology and positions are copied into the grid, but both lookups read the live blocks
    // through this controller, so a grid must not outlive it. A place without a block gives -1,
    // which callers treat as no move.
    grid.slotAt = [this](int d, int path, int position) {
        DSPController* dsp = dspController(d);
        BlockController* block = dsp != nullptr ? dsp->blockAt(path, position) : nullptr;
        return block != nullptr ? BlocksPerDsp * d + block->blockIndex() : -1;
    };
    grid.locationOf = [this](int slot) {
        BlockController* block = m_dsp[slot / BlocksPerDsp]->blockAt(slot % BlocksPerDsp);
        return std::make_pair(block->pathProperty()->value(), block->positionProperty()->value());
    };
    return grid;
}

void SignalFlowController::moveSelection() {
    const int direction = m_blockSelectDirection->value();
    if (direction == NoSelectDirection) {
        return;
    }
    const int target = neighbour(flowGrid(), m_selectedBlockIndex->value(), direction);
    if (target >= 0) {
        m_selectedBlockIndex->setValue(target);
    }
    // Reset even when there was no neighbour, so that the same direction set again is a change of
    // value.
    m_blockSelectDirection->setValue(NoSelectDirection);
}
