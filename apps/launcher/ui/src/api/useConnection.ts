// The connection state as React state.

import { useSyncExternalStore } from "react";
import { connectionState, subscribeConnection, type ConnectionState } from "./connection";

export function useConnection(): ConnectionState {
  return useSyncExternalStore(subscribeConnection, connectionState, connectionState);
}
