#pragma once

// The error numbers the station's diagnostics name for the transfer component, as the
// station's operators and their old logs know them.
namespace TransferCodes {

enum ErrorNumber : int {
    kInvalidCall = 5,        // the component refused the call (no server, bad address)
    kStillExecuting = 35764, // the component is still executing the last request
};

} // namespace TransferCodes
