#pragma once
// What the control-endpoint update engine needs of the message port it is given: the
// control-endpoint interface that does the port's work.

class KxUsbControlEndpointItf;

class KxControlEndpointPort {
public:
    virtual ~KxControlEndpointPort() = default;
    // Null when the port was made for a mode without an interface.
    virtual KxUsbControlEndpointItf* controlEndpointInterface() = 0;
};
