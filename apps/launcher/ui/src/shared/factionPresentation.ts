// Presentation of each faction (lore, artwork, accent colour) used by the shop, the campaign
// screen and the run reports. Factions without their own record get the default record.

import type { GameFaction } from "../api/types";

export interface FactionUnit {
  name: string;
  /** Portrait image address; empty when the unit has no portrait. */
  portrait: string;
}

export interface FactionUpgrade {
  name: string;
  detail: string;
}

export interface FactionPresentation {
  tagline: string;
  lore: string;
  theme: string[];
  identity: string;
  difficulty: "Low" | "Medium" | "High" | "Hard";
  accent: string;
  units: FactionUnit[];
  upgrades: FactionUpgrade[];
}

// Portraits live under assets/units/<faction id>/<unit name in lower case with hyphens>.svg; a
// unit without a file there is drawn without a portrait.
const portraitFiles = import.meta.glob("../assets/units/*/*.svg", {
  eager: true,
  query: "?url",
  import: "default",
}) as Record<string, string>;

export function unitSlug(name: string): string {
  return name.trim().toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
}

export function unitPortrait(factionId: string, unitName: string): string {
  return portraitFiles[`../assets/units/${factionId}/${unitSlug(unitName)}.svg`] ?? "";
}

type Row = {
  id: string;
  tagline: string;
  theme: [string, string, string];
  difficulty: FactionPresentation["difficulty"];
  accent: string;
  units: string[];
  upgrades: [string, string][];
  lore: string;
  identity: string;
};

const rows: Row[] = [
  {
    id: "undead", tagline: "Attrition never rests", theme: ["Attrition", "Tenacity", "Necromancy"],
    difficulty: "Medium", accent: "#6fb184", units: ["Spearman", "Knight", "Mage", "Archer"],
    upgrades: [
      ["Endless Dead", "Refills the line with more bodies when the war drags on."],
      ["Soul Leech", "Rewards long trades with sustain and pressure."],
      ["Lich Ascendant", "Turns spellcasters into a terrifying damage core."],
    ],
    lore: "The grave courts do not win by haste. They grind enemy lines down with cold discipline, soul-draining magic, and bodies that refuse to stay still.",
    identity: "Sustained pressure and late-fight staying power",
  },
  {
    id: "barbarians", tagline: "Break the gate first", theme: ["Raiders", "Melee", "Momentum"],
    difficulty: "Low", accent: "#d58a54", units: ["Knight", "Spearman", "Archer", "Mage"],
    upgrades: [
      ["War Cry", "Sends the front line forward faster when the first blow lands."],
      ["Raider Horde", "Floods the field with cheap fighters who hit before the enemy is set."],
      ["Undying Fury", "Keeps wounded warriors swinging a moment longer than they should."],
    ],
    lore: "The clans of the cold steppe raid because standing still is death. They crash into walls and shield lines alike, trusting that whoever hits first and hardest decides the day.",
    identity: "Early aggression that snowballs through relentless melee",
  },
  {
    id: "high-elves", tagline: "Win before they reach you", theme: ["Precision", "Arcane", "Ranged"],
    difficulty: "Medium", accent: "#b7d979", units: ["Archer", "Mage", "Knight", "Spearman"],
    upgrades: [
      ["Keen Fletching", "Lets archers open the fight from further away."],
      ["Spellweave Focus", "Sharpens mage volleys into reliable burst damage."],
      ["Starfall Volley", "Calls down one decisive barrage on a clustered army."],
    ],
    lore: "The towers of the high elves have watched a thousand wars from afar. Their armies fight the same way: measured volleys, careful spellwork, and an enemy that never quite reaches the line.",
    identity: "Long-range damage that punishes every slow approach",
  },
  {
    id: "night-elves", tagline: "They bleed before they see you", theme: ["Poison", "Mobility", "Skirmish"],
    difficulty: "High", accent: "#9f8cff", units: ["Archer", "Knight", "Mage", "Spearman"],
    upgrades: [
      ["Fleet Footed", "Lets skirmishers slip in and out of range before the enemy answers."],
      ["Poisoned Arrows", "Leaves every hit ticking long after the arrow lands."],
      ["Shadowmeld", "Hides a waiting force until the moment it strikes."],
    ],
    lore: "Under moonless canopies the night elves learned to fight without being seen. They wear an army down with poison and feints, then vanish before the counterattack arrives.",
    identity: "Hit-and-run skirmishing that wins through poison and positioning",
  },
  {
    id: "western-kingdoms", tagline: "Hold the line, then charge", theme: ["Knights", "Discipline", "Bulwark"],
    difficulty: "Low", accent: "#d7bd73", units: ["Paladin", "Knight", "Spearman", "Archer"],
    upgrades: [
      ["Squires", "Keeps knights supplied and back in the saddle sooner."],
      ["Knights of the Realm", "Hardens the heavy cavalry for a longer charge."],
      ["Paladin Orders", "Brings holy warriors who shield and heal the line."],
    ],
    lore: "The kingdoms of the west were built behind shield walls. Their spearmen hold, their archers thin the ranks, and when the enemy breaks, the knights ride.",
    identity: "A steady defensive line that turns into a decisive cavalry charge",
  },
  {
    id: "dwarves", tagline: "Slow ground, hard steel", theme: ["Armor", "Smithing", "Defense"],
    difficulty: "Medium", accent: "#c98f62", units: ["Berserker", "Knight", "Spearman", "Archer"],
    upgrades: [
      ["Forged Plate", "Adds another layer of steel to every frontline fighter."],
      ["Master Smiths", "Makes each armor upgrade cheaper and faster to forge."],
      ["Mountain Kings", "Crowns the army with veterans who refuse to fall."],
    ],
    lore: "The hold-clans fight the way they mine: slowly, stubbornly, and with better steel than anyone else. Every step they take is paid for, and every step they give up costs the enemy dearly.",
    identity: "Heavy armor and unbreakable defense that outlasts any assault",
  },
  {
    id: "orcs", tagline: "The drumbeat gets louder", theme: ["Horde", "War Drums", "Brute Force"],
    difficulty: "Low", accent: "#8fcb67", units: ["Heavy Infantry", "Spearman", "Archer"],
    upgrades: [
      ["War Party", "Gathers a larger horde for the same cost."],
      ["War Drums", "Speeds up every attack while the drums keep beating."],
      ["Black Tide", "Turns a winning push into an overwhelming flood."],
    ],
    lore: "An orc warband is loudest just before it wins. Drums drive the horde forward in waves, each heavier than the last, until the enemy line simply gives way.",
    identity: "Overwhelming numbers that grow stronger as the fight goes on",
  },
  {
    id: "magmari", tagline: "The mountain fights back", theme: ["Obsidian Hardening", "Attrition", "Molten Counterattack"],
    difficulty: "Medium", accent: "#e8541a", units: ["Spearman", "Knight", "Mage", "Priest"],
    upgrades: [
      ["Obsidian Bulwark", "Hardens golems further each time they cool."],
      ["Obsidian Colossus", "Raises a single towering golem that anchors the line."],
      ["Caldera's Wrath", "Releases the stored heat as a burst of molten fury."],
    ],
    lore: "Living golems of molten rock, the magmari do not hurry. They harden as they cool, absorb punishment no flesh could bear, and answer every blow with a wave of heat.",
    identity: "Near-unkillable golems that harden under pressure and punish attackers",
  },
  {
    id: "wood-elves", tagline: "The forest fires first", theme: ["Longbows", "Forest", "Outriders"],
    difficulty: "High", accent: "#74c69d", units: ["Archer", "Bolt Thrower", "Knight", "Spearman"],
    upgrades: [
      ["Forest Stride", "Lets outriders cross rough ground without slowing."],
      ["Longbow Mastery", "Adds range and weight to every longbow volley."],
      ["Wild Hunt", "Unleashes the riders on a fleeing enemy."],
    ],
    lore: "The wardens of the deep woods do not wait for an enemy to arrive. Longbows sing from the treeline, outriders harry the flanks, and the hunt begins long before the battle does.",
    identity: "Outranging the enemy with longbows while outriders control the flanks",
  },
  {
    id: "tidescale", tagline: "Tidebound dragon-folk", theme: ["Dragon-folk", "Tides", "Magic"],
    difficulty: "Medium", accent: "#6dc7d7", units: ["Komodo", "Paladin", "Mage", "Spearman"],
    upgrades: [
      ["Blessing of Tides", "Restores the line with every rising wave."],
      ["Riptide Charge", "Pulls the enemy off balance as the front line crashes in."],
      ["Tempest Host", "Gathers storm magic into one overwhelming tide."],
    ],
    lore: "The dragon-folk of the drowned coasts follow the pull of the tides. Their warriors advance and withdraw like the sea, and their mages bend the water itself to the fight.",
    identity: "Rhythmic pushes powered by tide magic and sturdy dragon-folk",
  },
  {
    id: "goblins", tagline: "Lose a goblin. Find a weapon.", theme: ["Scrap Panic", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#62c44a", units: ["Stabba Mob", "Bottle Slinger", "Boompot Lobber", "Scrap Shaman"],
    upgrades: [
      ["Panic Pockets", "Mass cheap Stabba Mobs and Slingers to create scrap, then spend it on resets and temporary shields."],
      ["Sticky Fuses", "Use Boompot Lobbers and Sneak Skulkers to shape the battlefield with delayed fire, soot, and panic zones."],
      ["Fed the Big One", "Survive the early scramble, then use a low-count troll bruiser line to turn scrap generation into brawling pressure."],
    ],
    lore: "Panicked scavenger alchemists who win by flooding lanes, baiting overcommits, and turning junk into violent surprises.",
    identity: "Scrap Panic: Goblin deaths and bomb impacts seed scrap piles that nearby goblins can consume for attack resets, temporary shields, or unstable explosions.",
  },
  {
    id: "rebels", tagline: "Hold the line until the line moves.", theme: ["Rally and Ruin", "Roster Gaps", "Coming Soon"],
    difficulty: "Medium", accent: "#d6b25e", units: ["Militia Pike", "Hedge Archer", "Banner Captain", "Sapper"],
    upgrades: [
      ["Handmade Standards", "Plant cheap banners that steady nearby militia and spread morale when the line holds."],
      ["Black Powder Cache", "Let Sappers hide charges under contested ground and set them off as the enemy advances."],
      ["Stolen Lances", "Arm veteran pikes with captured elite gear once enough enemy fighters have fallen."],
    ],
    lore: "Farmers, deserters, and hedge archers who never meant to be an army, holding together through banners, smoke, and whatever they can steal from the other side.",
    identity: "Rally and Ruin: Banners keep the militia standing while sappers and smoke turn the enemy's advance into a costly mistake.",
  },
  {
    id: "ironvolley", tagline: "Load once. Decide the fight.", theme: ["Volley Discipline", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#f28c28", units: ["Pike Guard", "Musketeer", "Powder Sergeant", "Mortar Team"],
    upgrades: [
      ["Measured Ranks", "Keep Pike Guards in front so Musketeers can finish their reload in safety."],
      ["Glyph Mortars", "Etch runes into mortar shells so they burst over the densest part of the enemy."],
      ["Breach Charges", "Give Powder Sergeants a charge that cracks shield lines before the volley."],
    ],
    lore: "Drilled gunners who live and die by the reload, trading speed for a single synchronized volley that can end a battle in one breath.",
    identity: "Volley Discipline: Musketeers fire together on the Powder Sergeant's call, and a well-timed volley hits far harder than scattered shots.",
  },
  {
    id: "hoarfrost", tagline: "Slow the war until it breaks.", theme: ["Chill to Shatter", "Roster Gaps", "Coming Soon"],
    difficulty: "Medium", accent: "#9bd8ff", units: ["Rime Spear", "Frostbow", "Whiteout Witch", "Glacier Cantor"],
    upgrades: [
      ["Frozen Hafts", "Let Rime Spears add Chill with every thrust, slowing the enemy's front line."],
      ["Needle Hail", "Turn Frostbow volleys into a storm of ice that stacks Chill from range."],
      ["Glacier Shot", "Have Glacier Cantors launch a frozen bolt that shatters any fully chilled target."],
    ],
    lore: "Wardens of the northern ice who slow every fight to a crawl, then break the frozen enemy with a single cold strike.",
    identity: "Chill to Shatter: Stacks of Chill slow enemies until they turn brittle, and the next heavy hit shatters them.",
  },
  {
    id: "sunspire", tagline: "Spend the light when it matters.", theme: ["Radiance Bank", "Roster Gaps", "Coming Soon"],
    difficulty: "Medium", accent: "#ffd76a", units: ["Mirror Guard", "Sun Paladin", "Dawn Priest", "Helio Adept"],
    upgrades: [
      ["Blessed Reflections", "Let Mirror Guards bounce incoming spells back as stored Radiance."],
      ["Focused Rays", "Have Helio Adepts spend Radiance on an instant beam through the enemy line."],
      ["First Light", "Open the fight with a dawn charge that heals every unit it passes."],
    ],
    lore: "Sun-priests and mirror knights who hoard light through the battle and spend it all in one blinding moment.",
    identity: "Radiance Bank: Attacks and reflections build Radiance that heals allies or fuels instant beams when spent at the right moment.",
  },
  {
    id: "stormbound", tagline: "Spread out or light up.", theme: ["Static Overload", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#4bbcff", units: ["Fork Archer", "Stormcaller", "Thunder Totem", "Gale Rider"],
    upgrades: [
      ["Forked Sky", "Let Fork Archer arrows jump to a second target carrying Static."],
      ["Wind Stance", "Give Gale Riders a burst of speed after every lightning strike nearby."],
      ["Grounding Rods", "Let Thunder Totems pull Static from allies and discharge it into enemies."],
    ],
    lore: "Storm-riders who charge the air around them and punish any army that bunches up, with lightning that leaps from one body to the next.",
    identity: "Static Overload: Static stacks on enemies until a strike sets it off, chaining lightning through every unit packed too close.",
  },
  {
    id: "plague-court", tagline: "Every death keeps the court alive.", theme: ["Contagion Ledger", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#7aa63a", units: ["Pox Carrier", "Leech Priest", "Miasma Censer", "Rot Noble"],
    upgrades: [
      ["Courtly Decay", "Let Rot Nobles spread Infection to everything they strike."],
      ["Last Cough", "Have Pox Carriers release a poison cloud when they fall."],
      ["Noble Immunity", "Let Leech Priests move disease from allies onto the enemy to heal them."],
    ],
    lore: "A court of rot and ceremony that feeds on every death on the field, keeping its nobles alive while the sickness spreads.",
    identity: "Contagion Ledger: Infection passes from unit to unit, and every infected death heals the court's nobles.",
  },
  {
    id: "crystal-covenant", tagline: "Break the shield. Feed the beam.", theme: ["Prism Network", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#7be7ff", units: ["Shard Guard", "Crystal Warden", "Prism Adept", "Quartz Colossus"],
    upgrades: [
      ["Split Light", "Let Prism Adepts split one beam across every linked crystal."],
      ["Hard Facets", "Give Shard Guards a shield that grows while they stand still."],
      ["Controlled Fracture", "Make broken shields burst into shards that strike nearby enemies."],
    ],
    lore: "Crystal-bound mystics whose expensive shields and linked prisms turn a patient defense into a beam that cuts the field in two.",
    identity: "Prism Network: Linked crystals share shields and refract beams, so each stationary unit makes the whole network stronger.",
  },
  {
    id: "sand-nomads", tagline: "Chase the shape. Lose the fight.", theme: ["Mirage Momentum", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#d8b05f", units: ["Dune Rider", "Mirage Weaver", "Dust Priest", "Sandbinder"],
    upgrades: [
      ["Saddle Shot", "Let Dune Riders fire at full strength while moving."],
      ["False Company", "Have Mirage Weavers send decoy riders that draw enemy fire."],
      ["Thick Dust", "Let Dust Priests raise clouds that ruin the enemy's aim."],
    ],
    lore: "Desert riders who never stand still long enough to be caught, hiding behind mirages and dust while their arrows find the chasers.",
    identity: "Mirage Momentum: Riders that keep moving shoot better, and mirage decoys make the enemy chase shapes that are not there.",
  },
  {
    id: "clockwork-legion", tagline: "Wind the gears. Break the line.", theme: ["Wind-Up Overclock", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#c58f3a", units: ["Gearshield", "Repair Savant", "Volt Engineer", "Mortar Automaton"],
    upgrades: [
      ["Layered Plating", "Give Gearshields extra plating that falls away before their frame takes damage."],
      ["Redline Springs", "Let Volt Engineers overclock nearby machines at the cost of their health."],
      ["Anchored Tripods", "Have Mortar Automatons deploy into artillery that outranges the enemy."],
    ],
    lore: "An army of wound springs and ticking gears that strikes hardest after a patient wind-up, kept running by savants with repair beams.",
    identity: "Wind-Up Overclock: Machines gain power while they wind up, and an overclock spends it in one devastating burst.",
  },
  {
    id: "moonlit-court", tagline: "Mark once. Strike clean.", theme: ["Moon Mark", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#d7e6ff", units: ["Silver Duelist", "Crescent Archer", "Moon Seer", "Silver Beamwright"],
    upgrades: [
      ["Killing Moon", "Let Silver Duelists execute a marked target below half health."],
      ["False Moon", "Have Moon Seers cast illusions that screen the court's advance."],
      ["Crescent Rain", "Let Crescent Archers mark every unit their volley touches."],
    ],
    lore: "Silver-clad duelists of the night court who choose one victim at a time and make sure it never walks away.",
    identity: "Moon Mark: Seers and archers mark a single enemy, and every strike against the marked target lands harder and cleaner.",
  },
  {
    id: "verdant-swarm", tagline: "Let the battlefield grow teeth.", theme: ["Living Ground", "Roster Gaps", "Coming Soon"],
    difficulty: "Medium", accent: "#5fbf55", units: ["Rootwarden", "Moss Priest", "Sporecaster", "Seed Tender"],
    upgrades: [
      ["Deep Roots", "Let Rootwardens regenerate while they stand on living ground."],
      ["Toxic Bloom", "Have Sporecasters burst spore pods over enemies on the swarm's ground."],
      ["Creeping Field", "Let Seed Tenders spread living ground faster toward the enemy."],
    ],
    lore: "A walking forest that plants itself as it advances, turning every field it holds into ground that heals its own and strangles everyone else.",
    identity: "Living Ground: Seed Tenders spread living ground that heals the swarm and slows enemies caught in its vines.",
  },
  {
    id: "blood-pact", tagline: "Borrow power. Pay in blood.", theme: ["Blood Debt", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#b3202a", units: ["Pact Blade", "Blood Acolyte", "Hemomancer", "Debt Knight"],
    upgrades: [
      ["Red Promise", "Let Pact Blades spend their own health for a burst of speed and damage."],
      ["Last Drop", "Have Debt Knights reset their attack when they pay off a Blood Debt."],
      ["Willing Fuel", "Let Blood Acolytes offer their health to power a Hemomancer's next spell."],
    ],
    lore: "Warriors sworn to a pact that lends them terrible strength, paid back in their own blood and the blood of everyone they cut.",
    identity: "Blood Debt: Units borrow power by spending their own health, then repay the debt with lifesteal before it drains them.",
  },
  {
    id: "abyssal-tide", tagline: "The deep does not rush.", theme: ["Crushing Pressure", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#1d5f6f", units: ["Abyss Guard", "Drowned Priest", "Pressure Witch", "Leviathan Spawn"],
    upgrades: [
      ["Deep Bulk", "Give Abyss Guards more health for every stack of Pressure nearby."],
      ["Crushing Depth", "Let Pressure Witches add Pressure until the enemy's armor gives way."],
      ["Hooked Deep", "Have Leviathan Spawn drag a distant enemy into the tide after a short delay."],
    ],
    lore: "Things from the lightless depths that advance without hurry, bringing the weight of the ocean floor and the fear of drowning with them.",
    identity: "Crushing Pressure: Pressure stacks weigh enemies down until their armor collapses, and delayed tides pull the stragglers in.",
  },
  {
    id: "sky-corsairs", tagline: "Hook it. Bomb it. Take it.", theme: ["Boarding Momentum", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#4d9fd6", units: ["Deck Pistolier", "Grapple Raider", "Bomb Chuckers", "Loot Captain"],
    upgrades: [
      ["Quickdraw Rig", "Let Deck Pistoliers fire a second shot right after a grapple lands."],
      ["Bouncing Bombs", "Have Bomb Chuckers throw bombs that skip once before they burst."],
      ["Hook Mark", "Let Grapple Raiders mark a hooked target so the whole crew loots it faster."],
    ],
    lore: "Airship pirates who drop in on grapples, blow up whatever resists and are gone with the loot before the enemy can regroup.",
    identity: "Boarding Momentum: Each grapple and kill feeds the crew's momentum, and the Loot Captain cashes it in for a decisive raid.",
  },
  {
    id: "rune-giants", tagline: "Few steps. Big consequences.", theme: ["Rune Charges", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#f0b84d", units: ["Stone Titan", "Earthshaker", "Rune Keeper", "Boulder Hurler"],
    upgrades: [
      ["Deep Runes", "Let each giant hold one more Rune Charge for its great abilities."],
      ["Charge Song", "Have Rune Keepers recharge nearby giants faster while they stand together."],
      ["Crack Step", "Let Earthshakers split the ground with every step while charged."],
    ],
    lore: "A handful of ancient giants whose every step shakes the field, carving runes that store power for a few earth-breaking blows.",
    identity: "Rune Charges: Giants store Rune Charges over time, and every charged slam or throw changes the shape of the battle.",
  },
  {
    id: "shadow-syndicate", tagline: "Never take the fair fight.", theme: ["Marked Kill", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#8f6ee8", units: ["Nightblade", "Smoke Alchemist", "Mark Broker", "Poison Knife"],
    upgrades: [
      ["Marked Contract", "Let Mark Brokers place a bounty that pays out when the target falls."],
      ["Black Smoke", "Have Smoke Alchemists blind an area so the enemy cannot answer."],
      ["Venom Edge", "Let Poison Knives coat their blades to finish weakened targets."],
    ],
    lore: "Assassins and poisoners for hire who pick apart an army one contract at a time, vanishing in smoke before anyone can strike back.",
    identity: "Marked Kill: Marked enemies take extra damage from the syndicate, and killing one lets the assassin vanish and strike again.",
  },
  {
    id: "golden-dominion", tagline: "Order is the weapon.", theme: ["Command Discipline", "Roster Gaps", "Coming Soon"],
    difficulty: "Medium", accent: "#d6a33a", units: ["Gold Captain", "Imperial Pike", "Sunplate Guard", "Dominion Lancer"],
    upgrades: [
      ["Command Discipline", "Let Gold Captains extend their formation aura to more units."],
      ["Gilded Spurs", "Give Dominion Lancers a faster charge when they start in formation."],
      ["Royal Ledger", "Make every reinforcement cheaper while the army holds its formation."],
    ],
    lore: "The gilded legions of an old empire, fighting in perfect formation under captains who turn order itself into an advantage.",
    identity: "Command Discipline: Units in formation around a Gold Captain fight harder, and well-supplied legions reinforce for less.",
  },
  {
    id: "ashen-pact", tagline: "Win after the fire.", theme: ["Cinder Field", "Roster Gaps", "Coming Soon"],
    difficulty: "Medium", accent: "#e05b2a", units: ["Ash Walker", "Cinder Priest", "Smoke Witch", "Cinder Witch"],
    upgrades: [
      ["Black Veil", "Let Smoke Witches spread a veil that ruins the enemy's aim."],
      ["Hot Coals", "Have Cinder Priests leave burning coals wherever their spells land."],
      ["Smoke Lungs", "Let Ash Walkers fight harder while they stand inside ash zones."],
    ],
    lore: "Survivors of a burned country who fight best in the ruins, filling the field with ash and smoke until only they can breathe.",
    identity: "Cinder Field: Ash and smoke zones blind enemies with Ash stacks and empower the pact's melee fighters inside them.",
  },
  {
    id: "starforged", tagline: "Aim where they must stand.", theme: ["Comet Ledger", "Roster Gaps", "Coming Soon"],
    difficulty: "Hard", accent: "#8c7cff", units: ["Astral Guard", "Orbit Priest", "Comet Savant", "Gravity Binder"],
    upgrades: [
      ["Falling Star", "Let Comet Savants call a comet that lands on a marked spot after a delay."],
      ["Starlight Ward", "Have Orbit Priests shield allies with a ring of starlight."],
      ["Gravity Well", "Let Gravity Binders pull enemies into the place a comet will fall."],
    ],
    lore: "Celestial scholars who read the sky like a ledger, marking where the enemy must stand and dropping comets on that spot.",
    identity: "Comet Ledger: Comet markers strike after a delay, and gravity traps make sure the enemy is standing there when they land.",
  },
];

/** Records keyed by faction id, used by the shop, the campaign screen and the run reports. */
export const factionPresentations: Record<string, FactionPresentation> = Object.fromEntries(
  rows.map((row) => [
    row.id,
    {
      tagline: row.tagline,
      lore: row.lore,
      theme: [...row.theme],
      identity: row.identity,
      difficulty: row.difficulty,
      accent: row.accent,
      units: row.units.map((name) => ({ name, portrait: unitPortrait(row.id, name) })),
      upgrades: row.upgrades.map(([name, detail]) => ({ name, detail })),
    },
  ]),
);

export function defaultFactionPresentation(faction: Pick<GameFaction, "description">): FactionPresentation {
  return {
    tagline: faction.description,
    lore: faction.description,
    theme: ["Faction", "Roster", "Tovek"],
    identity: "Flexible roster built for Tovek battles",
    difficulty: "Medium",
    accent: "#74b087",
    units: [],
    upgrades: [{ name: "Faction Tech", detail: "Upgrade details are available in the in-match tech tree." }],
  };
}

export function factionPresentation(faction: Pick<GameFaction, "id" | "description">): FactionPresentation {
  return Object.hasOwn(factionPresentations, faction.id)
    ? factionPresentations[faction.id]
    : defaultFactionPresentation(faction);
}
