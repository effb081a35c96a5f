#pragma once

// Routes libavcodec's and libavformat's own messages to our log, once: errors
// only (a codec that cannot take a rate is tried and passed over, and its
// complaint is not the user's business), with any address's password hidden.
void RouteLibavLog();
