#pragma once

// The window of the servers on the network. This form finds none.
class ZQLServerDiscoveryController {};
