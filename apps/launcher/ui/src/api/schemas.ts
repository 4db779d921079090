// The shapes of the service's answers, checked where they enter the interface. A schema names
// what the screens rely on and lets every other member pass through untouched; an answer that
// does not fit fails its request with a clear message instead of breaking a screen later.

import { z } from "zod";
import type { GameFaction, Lobby, Profile, RegisterAnswer, SessionAnswer } from "./types";

const text = z.string();
const count = z.number().finite();

export const publicUserSchema = z.looseObject({ id: text, displayName: text });

export const profileSchema = z.looseObject({
  id: text,
  displayName: text,
  onboarding: z.looseObject({}).optional(),
  progression: z
    .looseObject({ wallet: z.looseObject({ softCurrency: count }).optional() })
    .optional(),
});

export const factionSchema = z.looseObject({
  id: text,
  index: count,
  name: text,
  description: text,
  status: text,
  launchable: z.boolean(),
  access: z.looseObject({}).optional(),
});

export const lobbySchema = z.looseObject({
  id: text,
  name: text,
  size: count,
  status: text,
  mapId: text,
  members: z.array(z.looseObject({ userId: text, displayName: text })),
});

export const chatThreadSchema = z.looseObject({
  id: text,
  type: text,
  title: text,
  lastMessage: z.looseObject({ senderDisplayName: text, body: text }).nullable().optional(),
});

export const chatMessageSchema = z.looseObject({
  id: text,
  senderId: text,
  senderDisplayName: text,
  body: text,
  createdAt: text,
});

export const crownPackSchema = z.looseObject({ id: text, label: text, priceUsdCents: count });
export const checkoutSchema = z.looseObject({ url: text });
export const sessionAnswerSchema = z.looseObject({ token: text, user: publicUserSchema });
export const registerAnswerSchema = z.looseObject({ verificationId: text, expiresAt: text });

/** An answer of the service that does not have the shape the interface needs. */
export class MalformedAnswerError extends Error {
  constructor(what: string) {
    super(`The Tovek service sent an unreadable answer (${what}).`);
    this.name = "MalformedAnswerError";
  }
}

/** Checks `answer` against `schema`; the answer itself (with every member) when it fits. */
export function checked<T>(schema: z.ZodType, what: string, answer: unknown): T {
  const result = schema.safeParse(answer);
  if (!result.success) {
    const issue = result.error.issues[0];
    const at = issue?.path.length ? ` at ${issue.path.join(".")}` : "";
    throw new MalformedAnswerError(`${what}${at}: ${issue?.message ?? "unexpected shape"}`);
  }
  return result.data as T;
}

// What a schema admits is a record of the type the interface declares (checked when compiling).
type Fits<S extends z.ZodType, T> = z.infer<S> extends T ? true : false;
export const schemasFitTheirTypes: [
  Fits<typeof profileSchema, Profile>,
  Fits<typeof factionSchema, GameFaction>,
  Fits<typeof lobbySchema, Pick<Lobby, "id" | "name" | "size" | "status" | "mapId">>,
  Fits<typeof sessionAnswerSchema, SessionAnswer>,
  Fits<typeof registerAnswerSchema, RegisterAnswer>,
] = [true, true, true, true, true];
