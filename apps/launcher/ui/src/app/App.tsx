// The launcher's frame: sidebar, top bar, status line and the current screen, or the sign-in
// screen while nobody is signed in.

import { SignInScreen } from "../features/signin/SignInScreen";
import { ForgotPassword } from "../features/account/ForgotPassword";
import { UpdateDialog } from "../features/updates/UpdateDialog";
import { manualUpdateCheck } from "../play/updates";
import { useMatchWatch } from "../play/matchWatch";
import { useCheckoutReturn } from "../features/shop/useCheckoutReturn";
import { FrameProvider, useFrame } from "./frame";
import { Screen } from "./Screen";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";
import { useReconnect, useSessionExpiry, useStartup } from "./useStartup";

export function App() {
  return (
    <FrameProvider>
      <Shell />
    </FrameProvider>
  );
}

function Shell() {
  const frame = useFrame();
  useStartup(frame);
  useReconnect(frame);
  useSessionExpiry(frame);
  useMatchWatch(frame);
  useCheckoutReturn(frame);
  return (
    <div className="shell" data-testid="tovek-root">
      <Sidebar onCheckForUpdates={() => void manualUpdateCheck(frame)} />
      <div className="main">
        <TopBar />
        <main className="content">
          {frame.signedIn ? (
            <>
              <p className="status-line" role="status" data-testid="status-line">{frame.status}</p>
              <Screen />
            </>
          ) : (
            <>
              {/* Signed-out screens draw no status line; assistive technology still hears it. */}
              <p className="visually-hidden" role="status" data-testid="status-line">{frame.status}</p>
              <SignInScreen forgotPassword={(props) => <ForgotPassword {...props} />} />
            </>
          )}
        </main>
      </div>
      <UpdateDialog />
    </div>
  );
}
