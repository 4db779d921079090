// The Chat screen: the player's threads, the selected conversation with its composer, and direct
// messages with friends. Threads and messages are fetched on opening and after each action; new
// messages from others appear when a thread is opened again, a message is sent or the list is
// refreshed by hand.

import { useCallback, useEffect, useRef, useState } from "react";
import type { FormEvent, KeyboardEvent } from "react";
import { Hash, MessageSquare, RefreshCw, Send, Users } from "lucide-react";
import { messageOf } from "../../api/client";
import { listChatMessages, listChatThreads, listFriends, openDirectThread, sendChatMessage } from "../../api/routes";
import { useFrame } from "../../app/frame";
import { useConnection } from "../../api/useConnection";
import { PlayerSafetyActions } from "../../shared/PlayerSafetyActions";
import { acceptedFriends, presenceText, type Friendship } from "../friends/rules";
import "../friends/friends.css";
import "./chat.css";
import signalsArt from "./signals.svg";
import {
  canSend, charactersLeft, clipMessage, conversationLacksNewest, maxMessageLength, messageTime, selectAfterRefresh, threadPreview, threadSubtitle,
  threadTitle, type ChatMessage, type ChatThread,
} from "./rules";

const threadIcons = { global: Hash, lobby: Users, dm: MessageSquare } as const;

export function ChatScreen() {
  const { setStatus, userId, lobbies } = useFrame();
  const [threads, setThreads] = useState<ChatThread[]>([]);
  const [friendships, setFriendships] = useState<Friendship[]>([]);
  const [selectedId, setSelectedId] = useState("");
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const alive = useRef(true);
  const selectedRef = useRef("");
  selectedRef.current = selectedId;
  const listEnd = useRef<HTMLLIElement>(null);
  // The messages shown, and for which thread, readable from refreshes without stale closures.
  const shownRef = useRef<{ threadId: string; messages: ChatMessage[] }>({ threadId: "", messages: [] });
  const [loaded, setLoaded] = useState(false);
  const { recoveries } = useConnection();

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Threads and friends on opening, and again each time the service comes back.
  useEffect(() => {
    let current = true;
    setLoading(true);
    Promise.all([listChatThreads(), listFriends()]).then(
      ([threadList, friendList]) => {
        if (!current || !alive.current) return;
        const list = threadList as ChatThread[];
        setThreads(list);
        setFriendships(friendList as Friendship[]);
        setSelectedId(selectAfterRefresh(list, selectedRef.current));
        setError("");
        setLoaded(true);
        setLoading(false);
        const open = list.find((t) => t.id === selectedRef.current);
        if (open && shownRef.current.threadId === open.id && conversationLacksNewest(open, shownRef.current.messages)) {
          void loadMessagesRef.current(open.id);
        }
      },
      (failure) => {
        if (!current || !alive.current) return;
        setError(messageOf(failure, "Could not load chat."));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [recoveries]);

  const loadMessages = useCallback(async (threadId: string) => {
    try {
      const list = (await listChatMessages(threadId)) as ChatMessage[];
      if (alive.current && selectedRef.current === threadId) {
        shownRef.current = { threadId, messages: list };
        setMessages(list);
      }
    } catch (failure) {
      if (alive.current && selectedRef.current === threadId) setError(messageOf(failure, "Could not load messages."));
    }
  }, []);
  const loadMessagesRef = useRef(loadMessages);
  loadMessagesRef.current = loadMessages;

  useEffect(() => {
    shownRef.current = { threadId: "", messages: [] };
    if (!selectedId) {
      setMessages([]);
      return;
    }
    setError("");
    void loadMessages(selectedId);
  }, [selectedId, loadMessages]);

  useEffect(() => {
    listEnd.current?.scrollIntoView?.({ block: "end" });
  }, [messages]);

  /** Reloads the thread list, keeping `wanted` (or the current thread) selected while listed. */
  const refreshThreads = useCallback(async (wanted?: string) => {
    const list = (await listChatThreads()) as ChatThread[];
    if (!alive.current) return;
    setThreads(list);
    setLoaded(true);
    const keep = selectAfterRefresh(list, wanted ?? selectedRef.current);
    setSelectedId(keep);
    // The list may name a newer message than the open conversation shows: read it again.
    const open = list.find((t) => t.id === keep);
    if (open && keep === selectedRef.current && shownRef.current.threadId === keep &&
        conversationLacksNewest(open, shownRef.current.messages)) {
      await loadMessages(keep);
    }
  }, [loadMessages]);

  const selected = threads.find((t) => t.id === selectedId);
  const title = selected ? threadTitle(selected, friendships, userId) : "";

  const send = async (event: FormEvent) => {
    event.preventDefault();
    if (!selected || !canSend(text, selected.id, sending)) return;
    const threadId = selected.id;
    setSending(true);
    setError("");
    try {
      await sendChatMessage(threadId, text);
      if (!alive.current) return;
      setText("");
      await loadMessages(threadId);
      await refreshThreads();
      if (alive.current) setStatus(`Sent to ${title}`);
    } catch (failure) {
      if (alive.current) setError(messageOf(failure, "Could not send message."));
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
    setError("");
    try {
      const thread = await openDirectThread(friend.user.id);
      await refreshThreads(thread.id);
      if (alive.current) setStatus(`Opened DM with ${friend.user.displayName}`);
    } catch (failure) {
      if (alive.current) setError(messageOf(failure, "Could not open DM."));
    }
  };

  const refresh = () => {
    refreshThreads().catch((failure) => {
      if (alive.current) setError(messageOf(failure, "Could not load chat."));
    });
  };

  const friends = acceptedFriends(friendships);

  return (
    <section className="chat-screen" data-testid="chat-screen">
      <aside className="panel chat-threads" aria-labelledby="chat-heading">
        <div className="panel-head">
          <div>
            <span className="eyebrow">Comms</span>
            <h2 id="chat-heading">Chat</h2>
          </div>
          <button type="button" className="icon-button" aria-label="Refresh threads" title="Refresh threads"
            disabled={loading} onClick={refresh}>
            <RefreshCw size={16} aria-hidden />
          </button>
        </div>
        <ul className="thread-list" aria-label="Chat threads">
          {threads.map((thread) => {
            const Icon = threadIcons[thread.type as keyof typeof threadIcons] ?? MessageSquare;
            return (
              <li key={thread.id}>
                <button type="button" className={`thread${thread.id === selectedId ? " selected" : ""}`}
                  aria-pressed={thread.id === selectedId} onClick={() => setSelectedId(thread.id)}>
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
        <div className="panel-head">
          <div>
            <span className="eyebrow">{selected?.type ?? "chat"}</span>
            <h2 id="conversation-heading">{title || "Select a thread"}</h2>
          </div>
          {selected?.type === "lobby" && <span className="pill">{threadSubtitle(selected, lobbies)}</span>}
        </div>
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
                      if (selectedId) void loadMessages(selectedId);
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
