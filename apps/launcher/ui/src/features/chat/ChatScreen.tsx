// The Chat screen: the player's threads, the selected conversation with its composer, and direct
// messages with friends. Threads and messages are read through the query layer on opening, on the
// window's focus, after the service's return and after each action; new messages from others
// appear when a thread is opened again, a message is sent or the list is refreshed.

import { useCallback, useEffect, useRef, useState } from "react";
import type { FormEvent, KeyboardEvent } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Hash, MessageSquare, Send, Users } from "lucide-react";
import { messageOf } from "../../api/client";
import { queryKeys } from "../../api/queries";
import { listChatMessages, listChatThreads, listFriends, openDirectThread, sendChatMessage } from "../../api/routes";
import { useFrame } from "../../app/frame";
import { PanelHeader } from "../../shared/PanelHeader";
import { PlayerSafetyActions } from "../../shared/PlayerSafetyActions";
import { acceptedFriends, presenceText, type Friendship } from "../../shared/friendships";
import "../../shared/people.css";
import "../../shared/pill.css";
import "./chat.css";
import signalsArt from "./signals.svg";
import {
  canSend, charactersLeft, clipMessage, conversationLacksNewest, maxMessageLength, messageTime, selectAfterRefresh, threadPreview, threadSubtitle,
  threadTitle,
} from "./rules";

const threadIcons = { global: Hash, lobby: Users, dm: MessageSquare } as const;

export function ChatScreen() {
  const { setStatus, userId, lobbies } = useFrame();
  const queryClient = useQueryClient();
  const [wanted, setWanted] = useState("");
  const [actionError, setActionError] = useState("");
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const alive = useRef(true);
  const listEnd = useRef<HTMLLIElement>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const threadsKey = queryKeys.chatThreads(userId);
  const threadsQuery = useQuery({
    queryKey: threadsKey,
    queryFn: listChatThreads,
  });
  const friendsQuery = useQuery({
    queryKey: queryKeys.friends(userId),
    queryFn: listFriends,
  });
  const threads = threadsQuery.data ?? [];
  const friendships = friendsQuery.data ?? [];
  const loaded = threadsQuery.data !== undefined;
  const loading = threadsQuery.isFetching;

  // The thread asked for while the list holds it, else the first one.
  const selectedId = selectAfterRefresh(threads, wanted);
  // Messages of the selected thread only: an answer for a thread left behind lands under its
  // own key and is never shown in this one.
  const messagesQuery = useQuery({
    queryKey: queryKeys.chatMessages(userId, selectedId),
    enabled: selectedId !== "",
    queryFn: () => listChatMessages(selectedId),
  });
  const messages = selectedId ? messagesQuery.data ?? [] : [];

  const readMessages = useCallback(
    (threadId: string) => queryClient.refetchQueries({ queryKey: queryKeys.chatMessages(userId, threadId), exact: true }),
    [queryClient, userId],
  );
  const readThreads = useCallback(
    () => queryClient.refetchQueries({ queryKey: threadsKey, exact: true }),
    [queryClient, userId],
  );

  // Each time the list is read, it may name a newer message than the open conversation shows:
  // read the conversation again. Only a fresh list asks; the messages' own answer does not.
  const latest = useRef({ threads, selectedId, shown: messagesQuery.data });
  latest.current = { threads, selectedId, shown: messagesQuery.data };
  useEffect(() => {
    const { threads: list, selectedId: open, shown } = latest.current;
    const thread = list.find((t) => t.id === open);
    if (thread && shown && conversationLacksNewest(thread, shown)) void readMessages(open);
  }, [threadsQuery.dataUpdatedAt, readMessages]);

  useEffect(() => {
    listEnd.current?.scrollIntoView?.({ block: "end" });
  }, [messages]);

  const loadError = threadsQuery.error ?? friendsQuery.error;
  const error = actionError
    || (loadError ? messageOf(loadError, "Could not load chat.") : "")
    || (selectedId && messagesQuery.error ? messageOf(messagesQuery.error, "Could not load messages.") : "");

  const select = (threadId: string) => {
    setActionError("");
    setWanted(threadId);
  };

  const selected = threads.find((t) => t.id === selectedId);
  const title = selected ? threadTitle(selected, friendships, userId) : "";

  const send = async (event: FormEvent) => {
    event.preventDefault();
    if (!selected || !canSend(text, selected.id, sending)) return;
    const threadId = selected.id;
    setSending(true);
    setActionError("");
    try {
      await sendChatMessage(threadId, text);
      if (!alive.current) return;
      setText("");
      await readMessages(threadId);
      await readThreads();
      if (alive.current) setStatus(`Sent to ${title}`);
    } catch (failure) {
      if (alive.current) setActionError(messageOf(failure, "Could not send message."));
    } finally {
      if (alive.current) setSending(false);
    }
  };

  // Enter sends; Shift+Enter (and an input method composing text) breaks the line.
  const sendOnEnter = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    event.currentTarget.form?.requestSubmit();
  };

  const openDm = async (friend: Friendship) => {
    setActionError("");
    try {
      const thread = await openDirectThread(friend.user.id);
      await readThreads();
      if (!alive.current) return;
      setWanted(thread.id);
      setStatus(`Opened DM with ${friend.user.displayName}`);
    } catch (failure) {
      if (alive.current) setActionError(messageOf(failure, "Could not open DM."));
    }
  };

  const refresh = () => {
    setActionError("");
    void readThreads();
  };

  const friends = acceptedFriends(friendships);

  return (
    <section className="chat-screen" data-testid="chat-screen">
      <aside className="panel chat-threads" aria-labelledby="chat-heading">
        <PanelHeader eyebrow="Comms" title="Chat" headingId="chat-heading"
          refresh={{ label: "Refresh threads", compact: true, disabled: loading, onClick: refresh }} />
        <ul className="thread-list" aria-label="Chat threads">
          {threads.map((thread) => {
            const Icon = threadIcons[thread.type as keyof typeof threadIcons] ?? MessageSquare;
            return (
              <li key={thread.id}>
                <button type="button" className={`thread${thread.id === selectedId ? " selected" : ""}`}
                  aria-pressed={thread.id === selectedId} onClick={() => select(thread.id)}>
                  <Icon size={16} aria-hidden />
                  <span className="thread-text">
                    <strong>{threadTitle(thread, friendships, userId)}</strong>
                    <span className="muted">{threadPreview(thread, lobbies)}</span>
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
        {loaded && threads.length === 0 && <p className="muted">No chat threads yet.</p>}
        {!loaded && !loading && <p className="muted">Chat threads cannot be loaded right now.</p>}
      </aside>

      <article className="panel chat-conversation" aria-labelledby="conversation-heading">
        <PanelHeader eyebrow={selected?.type ?? "chat"} title={title || "Select a thread"} headingId="conversation-heading">
          {selected?.type === "lobby" && <span className="pill">{threadSubtitle(selected, lobbies)}</span>}
        </PanelHeader>
        {error && <p className="error-line" role="alert">{error}</p>}
        {messages.length > 0 ? (
          <ol className="messages" aria-label="Messages">
            {messages.map((message) => (
              <li key={message.id} className={`message${message.senderId === userId ? " mine" : ""}`}>
                <div className="message-head">
                  <strong>{message.senderDisplayName}</strong>
                  <time dateTime={message.createdAt} className="muted">{messageTime(message.createdAt)}</time>
                </div>
                <p>{message.body}</p>
                {message.senderId !== userId && (
                  <PlayerSafetyActions user={{ id: message.senderId, displayName: message.senderDisplayName }}
                    messageId={message.id} onStatus={setStatus}
                    onBlocked={() => {
                      if (selectedId) void readMessages(selectedId);
                      refresh();
                    }} />
                )}
              </li>
            ))}
            <li ref={listEnd} aria-hidden className="messages-end" />
          </ol>
        ) : (
          <figure className="empty-art chat-empty">
            <img src={signalsArt}
              alt="Fantasy units using trumpet, smoke signals, flags, and runners to communicate across a battlefield" />
            <figcaption>
              <h3>{selected ? "The line is quiet." : "Choose a signal line."}</h3>
              <p className="muted">
                {selected ? "Horns, flags, and smoke are ready for the first order." : "Select a channel before the runners move."}
              </p>
            </figcaption>
          </figure>
        )}
        <form className="composer" onSubmit={(event) => void send(event)}>
          <label className="visually-hidden" htmlFor="chat-composer">Message</label>
          <textarea id="chat-composer" rows={2} value={text} maxLength={maxMessageLength}
            placeholder={selected ? `Message ${title}` : "Select a thread"} disabled={!selected || sending}
            aria-describedby="chat-composer-left"
            onKeyDown={(event) => sendOnEnter(event)}
            onChange={(event) => setText(clipMessage(event.target.value))} />
          <span id="chat-composer-left" className="muted composer-left">{charactersLeft(text)}</span>
          <button type="submit" className="primary" disabled={!selected || text.trim() === "" || sending}>
            <Send size={16} aria-hidden /> Send
          </button>
        </form>
      </article>

      <aside className="panel chat-friends" aria-labelledby="dm-heading">
        <span className="eyebrow">Direct messages</span>
        <h2 id="dm-heading">Friends</h2>
        <ul className="thread-list" aria-label="Friends to message">
          {friends.map((friend) => (
            <li key={friend.id}>
              <button type="button" className="thread" onClick={() => void openDm(friend)}>
                <MessageSquare size={16} aria-hidden />
                <span className="thread-text">
                  <strong><span className="visually-hidden">Message </span>{friend.user.displayName}</strong>
                  <span className="muted">{presenceText(friend.user.status)}</span>
                </span>
              </button>
            </li>
          ))}
        </ul>
        {friends.length === 0 && <p className="muted">Accepted friends will appear here.</p>}
      </aside>
    </section>
  );
}
