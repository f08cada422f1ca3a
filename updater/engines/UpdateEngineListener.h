#pragma once
// What an update engine tells the device that runs it: its state and the fraction done. Both are
// called on the engine's thread.

enum UpdateEngineState : int {
    kUpdateUnknown = 0,
    kUpdateStarted = 1,
    kUpdateProgress = 2,
    kUpdateCancelled = 3,
    kUpdateFailed = 4,
    kUpdateComplete = 5,
};

// The state's name; "kUpdateUnknown" for progress and for any value without a name.
const char* UpdateEngineStateName(int state);

class UpdateEngineListener {
public:
    virtual ~UpdateEngineListener() = default;
    virtual void firmwareUpdateStateChange(UpdateEngineState state) = 0;
    virtual void firmwareUpdateProgress(float fraction) = 0;
};
