// The Friends screen: search players, send and answer friend requests, remove friends. Everything
// is loaded on opening and after each action; nothing is polled.

import { useCallback, useEffect, useRef, useState } from "react";
import { PanelHeader } from "../../shared/PanelHeader";
import { PlayerSafetyActions } from "../../shared/PlayerSafetyActions";
import { UserPlus } from "lucide-react";
import { messageOf } from "../../api/client";
import { acceptFriend, listFriends, removeFriend, requestFriend, searchUsers } from "../../api/routes";
import type { PublicUser } from "../../api/types";
import { useFrame } from "../../app/frame";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../api/queries";
import campfireArt from "./campfire.svg";
import {
  acceptedFriends, friendActionStatus, pendingRequests, presenceHighlighted, presenceText, providersLine,
  searchable, searchDelayMs, searchNote, searchResultPill, type FriendAction,
} from "./rules";
import "../../shared/people.css";
import "../../shared/pill.css";
import "../../shared/field.css";
import "./friends.css";

export function FriendsScreen() {
  const { setStatus, userId } = useFrame();
  const [query, setQuery] = useState("");
  // The text a search was last sent for, once typing paused ("" while the field is too short).
  const [asked, setAsked] = useState("");
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const alive = useRef(true);
  // The player's friendships through the query layer (read again on focus and after the
  // service's return). A list that could not be read is not an empty one.
  const queryClient = useQueryClient();
  const friendsKey = queryKeys.friends(userId);
  const friendsQuery = useQuery({
    queryKey: friendsKey,
    queryFn: listFriends,
  });
  const friendships = friendsQuery.data ?? [];
  const loaded = friendsQuery.data !== undefined;
  const { error: loadError, errorUpdatedAt } = friendsQuery;
  useEffect(() => {
    if (loadError) setStatus(messageOf(loadError, "Could not load friends"));
  }, [loadError, errorUpdatedAt, setStatus]);

  const reload = useCallback(async () => {
    await queryClient.refetchQueries({ queryKey: friendsKey, exact: true });
  }, [queryClient, userId]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);


  useEffect(() => {
    const text = query.trim();
    if (!searchable(text)) {
      setAsked("");
      return undefined;
    }
    const timer = window.setTimeout(() => setAsked(text), searchDelayMs);
    return () => window.clearTimeout(timer);
  }, [query]);

  // Answers are held per text: one for a text typed over since is never shown. The last answer
  // stays in view while the next text's search is on its way.
  const search = useQuery({
    queryKey: queryKeys.userSearch(userId, asked),
    enabled: asked !== "",
    placeholderData: keepPreviousData,
    queryFn: () => searchUsers(asked),
  });
  const { error: searchError, errorUpdatedAt: searchFailedAt } = search;
  useEffect(() => {
    if (searchError) setStatus(messageOf(searchError, "Could not search users"));
  }, [searchError, searchFailedAt, setStatus]);
  const results: PublicUser[] = searchable(query.trim()) && asked !== ""
    ? (search.data ?? []).filter((u) => u.id !== userId)
    : [];

  const act = async (action: FriendAction, busyKey: string, displayName: string, call: () => Promise<unknown>) => {
    setBusy((held) => new Set(held).add(busyKey));
    try {
      await call();
      await reload();
      if (alive.current) setStatus(friendActionStatus(action, displayName));
    } catch (error) {
      if (alive.current) setStatus(messageOf(error, "Friend action failed"));
    } finally {
      if (alive.current) {
        setBusy((held) => {
          const next = new Set(held);
          next.delete(busyKey);
          return next;
        });
      }
    }
  };

  const friends = acceptedFriends(friendships);
  const { incoming, outgoing } = pendingRequests(friendships);
  const note = searchNote(query, results.length);

  return (
    <section className="screen friends-screen" data-testid="friends-screen">
      {loaded && friends.length === 0 && (
        <figure className="panel empty-art">
          <img src={campfireArt}
            alt="Fantasy units from different civilizations eating together around a friendly campfire" />
          <figcaption>
            <h2>The camp has room.</h2>
            <p className="muted">Invite a friend and the whole war table gets warmer.</p>
          </figcaption>
        </figure>
      )}
      <div className="grid">
        <article className="panel" aria-labelledby="friends-heading">
          <PanelHeader eyebrow="Social" title="Friends" headingId="friends-heading"
            refresh={{ label: "Refresh", onClick: () => void reload() }} />
          <ul className="people" aria-label="Accepted friends">
            {friends.map((f) => (
              <li key={f.id} className="person">
                <Identity user={f.user} />
                <span className={`pill ${presenceHighlighted(f.user.status) ? "launched" : "forming"}`}>
                  {presenceText(f.user.status)}
                </span>
                <button type="button" className="secondary" disabled={busy.has(f.id)}
                  aria-label={`Remove ${f.user.displayName}`}
                  onClick={() => void act("remove", f.id, f.user.displayName, () => removeFriend(f.id))}>
                  Remove
                </button>
                <PlayerSafetyActions user={f.user} onStatus={setStatus} onBlocked={() => void reload()} />
              </li>
            ))}
          </ul>
          {loaded && friends.length === 0 && <p className="muted">No accepted friends yet.</p>}
          {!loaded && <p className="muted">Friends cannot be loaded right now.</p>}
        </article>

        <article className="panel" aria-labelledby="add-friend-heading">
          <h2 id="add-friend-heading">Add Friend</h2>
          <label className="field">
            <span>Search by name or email</span>
            <input type="search" value={query} placeholder="Ironvolley Ace" autoComplete="off"
              onChange={(event) => setQuery(event.target.value)} />
          </label>
          <ul className="people" aria-label="Search results">
            {results.map((user) => {
              const pill = searchResultPill(user.id, friendships);
              return (
                <li key={user.id} className="person">
                  <Identity user={user} />
                  {pill ? (
                    <span className={`pill ${pill.highlighted ? "launched" : "forming"}`}>{pill.label}</span>
                  ) : (
                    <button type="button" className="primary" disabled={busy.has(user.id)}
                      aria-label={`Add ${user.displayName}`}
                      onClick={() =>
                        void act("add", user.id, user.displayName, () => requestFriend(user.id))}>
                      <UserPlus size={16} aria-hidden /> Add
                    </button>
                  )}
                  <PlayerSafetyActions user={user} onStatus={setStatus} onBlocked={() => void reload()} />
                </li>
              );
            })}
          </ul>
          {note && <p className="muted">{note}</p>}
        </article>

        {incoming.length + outgoing.length > 0 && (
          <article className="panel" aria-labelledby="requests-heading">
            <h2 id="requests-heading">Requests</h2>
            <h3>Incoming</h3>
            <ul className="people" aria-label="Incoming requests">
              {incoming.map((f) => (
                <li key={f.id} className="person">
                  <Identity user={f.user} />
                  <button type="button" className="primary" disabled={busy.has(f.id)}
                    aria-label={`Accept ${f.user.displayName}`}
                    onClick={() => void act("accept", f.id, f.user.displayName, () => acceptFriend(f.id))}>
                    Accept
                  </button>
                  <button type="button" className="secondary" disabled={busy.has(f.id)}
                    aria-label={`Decline ${f.user.displayName}`}
                    onClick={() => void act("decline", f.id, f.user.displayName, () => removeFriend(f.id))}>
                    Decline
                  </button>
                  <PlayerSafetyActions user={f.user} onStatus={setStatus} onBlocked={() => void reload()} />
                </li>
              ))}
            </ul>
            <h3>Outgoing</h3>
            <ul className="people" aria-label="Outgoing requests">
              {outgoing.map((f) => (
                <li key={f.id} className="person">
                  <Identity user={f.user} />
                  <button type="button" className="secondary" disabled={busy.has(f.id)}
                    aria-label={`Cancel request to ${f.user.displayName}`}
                    onClick={() => void act("cancel", f.id, f.user.displayName, () => removeFriend(f.id))}>
                    Cancel
                  </button>
                </li>
              ))}
            </ul>
          </article>
        )}
      </div>
    </section>
  );
}

function Identity({ user }: { user: PublicUser }) {
  return (
    <div className="identity">
      <strong className="truncate" title={user.displayName}>{user.displayName}</strong>
      <span className="muted">{providersLine(user.authProviders)}</span>
    </div>
  );
}
