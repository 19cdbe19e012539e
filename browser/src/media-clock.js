// The page's playout clock: when each picture and each piece of sound is due,
// from the stamps the server put on them (milliseconds of its own clock) and
// the times they arrived here (performance.now()).
//
//   due time (page ms) = media time (server ms) + offset
//
// The offset starts at what the first arrivals need, grows when something
// arrives too late for it (a jitter buffer that adapts), shrinks again when
// everything has come early for a while, and never goes past the quickest
// arrival seen plus a bound: what arrives later than that is dropped rather
// than letting the page fall behind live.

/** How far behind live the page may play, by default and with "low delay". */
export const DEFAULT_BOUND_MS = 1500;
export const LOW_DELAY_BOUND_MS = 700;

/** What a piece is given on top of what it needed, so that jitter does not make it late. */
const MARGIN_MS = 20;
/** Allowed drift between the server's clock and this page's, per ms (100 ppm). */
const CREEP = 1e-4;
/** Stamps that jump this far from the one before start a new time line (another connection, a clock jump). */
const DISCONTINUITY_MS = 5000;
/** Arrivals this much later than the bound, for this long, need a new connection to get back to live. */
const BEHIND_EXTRA_MS = 500;
const BEHIND_FOR_MS = 1000;
/** Needs are remembered this long when deciding whether the offset may come down. */
const NEED_WINDOW_MS = 3000;
/** The offset comes down when it has been this much more than needed for LOWER_AFTER_MS. */
const EXCESS_MS = 40;
const LOWER_AFTER_MS = 2000;
/** A lowering by more than this is a visible skip, shown to the viewer. */
export const SKIP_SHOWN_MS = 250;
/** The clock takes over the sound's offset when they differ by less than this. */
const FOLLOW_MS = 25;
/** Sound re-anchors its sample clock when a page's stamp says it moved by more than this. */
const REANCHOR_MS = 500;

/** Turns the server's 32-bit millisecond stamps into a number that runs on past a wrap. */
export class StampUnwrapper {
    constructor() {
        this.reset();
    }

    reset() {
        this.last = null;
        this.value = 0;
    }

    unwrap(raw) {
        raw >>>= 0;
        this.value = this.last === null ? raw : this.value + ((raw - this.last) | 0);
        this.last = raw;
        return this.value;
    }
}

export class PlayoutClock {
    constructor(boundMs = DEFAULT_BOUND_MS) {
        this.boundMs = boundMs;
        this.catchUps = 0;
        this.reset();
    }

    /** Forgets the stream: a new connection starts a new clock. */
    reset() {
        this.offset = null;
        this.liveLag = null; // the least (arrival − media) seen, at liveAt
        this.liveAt = 0;
        this.lastMedia = null;
        this.behindSince = null;
        this.needs = []; // { at, need }: recent offsets that would have had each piece on time
        this.excessSince = null;
    }

    get started() {
        return this.offset !== null;
    }

    /** The quickest arrival's lag as it stands at perf (allowing for clock drift). */
    live(perf) {
        return this.liveLag === null ? null : this.liveLag + (perf - this.liveAt) * CREEP;
    }

    /** How far behind the quickest arrival the page plays now, in ms (0 before it starts). */
    delay(perf) {
        return this.started && this.liveLag !== null ? Math.max(0, this.offset - this.live(perf)) : 0;
    }

    /**
     * The data of a piece stamped media arrived at perf. Returns true when
     * its stamp is far from the one before (another connection, a restarted
     * server): the clock then starts afresh from this arrival.
     */
    arrived(media, perf) {
        const lag = perf - media;
        if (this.lastMedia !== null && Math.abs(media - this.lastMedia) > DISCONTINUITY_MS) {
            this.reset();
            this.lastMedia = media;
            this.liveLag = lag;
            this.liveAt = perf;
            return true;
        }
        this.lastMedia = media;
        const live = this.live(perf);
        if (live === null || lag <= live) {
            this.liveLag = lag;
            this.liveAt = perf;
        }
        return false;
    }

    /**
     * Whether what arrives has come later than the bound (and half a second more)
     * behind the quickest arrival, for a second on end: the backlog then
     * sits in the line or the browser's buffers, where no dropping here can
     * reach it; only a new connection skips it.
     */
    fallenBehind(media, perf) {
        const excess = perf - media - this.live(perf);
        if (!(excess > this.boundMs + BEHIND_EXTRA_MS)) {
            this.behindSince = null;
            return false;
        }
        if (this.behindSince === null) this.behindSince = perf;
        return perf - this.behindSince >= BEHIND_FOR_MS;
    }

    /** Starts the clock, if it has not started, with what has been needed so far (or lag + startMs). */
    start(perf, startMs) {
        if (this.started || this.liveLag === null) return;
        const needed = this.windowNeed(perf);
        const least = this.live(perf) + startMs;
        this.offset = Math.min(Math.max(needed ?? least, least), this.live(perf) + this.boundMs);
    }

    /**
     * A piece stamped media must be out by perf: the offset grows to have it
     * on time if it may. Returns false when the piece is too late to be played
     * (its due time has passed and the bound keeps the offset from covering it).
     */
    need(media, perf) {
        const need = perf - media + MARGIN_MS;
        this.needs.push({ at: perf, need });
        if (this.needs.length > 512) this.windowNeed(perf); // a tab in the background paints nothing
        if (!this.started) return true;
        if (need <= this.offset) return true;
        const cap = this.live(perf) + this.boundMs;
        this.offset = Math.max(this.offset, Math.min(need, cap));
        return need <= this.offset + MARGIN_MS;
    }

    /** When the piece stamped media is due, in page ms (null before the clock starts). */
    dueAt(media) {
        return this.started ? media + this.offset : null;
    }

    /** The media time due at perf. */
    mediaAt(perf) {
        return this.started ? perf - this.offset : null;
    }

    windowNeed(perf) {
        while (this.needs.length && this.needs[0].at < perf - NEED_WINDOW_MS) this.needs.shift();
        let most = null;
        for (const n of this.needs) if (most === null || n.need > most) most = n.need;
        return most;
    }

    /**
     * The sound, once it plays, says where the clock is: offset is where its
     * latest piece was placed. Small differences (the two clocks drift) are
     * taken over; a large one is the sound's own gap or cut, not the clock's.
     */
    follow(offset) {
        if (this.started && Math.abs(offset - this.offset) < FOLLOW_MS) this.offset = offset;
    }

    /** Sets the bound (the "low delay" choice); the next maintain() applies it. */
    setBound(boundMs) {
        this.boundMs = boundMs;
    }

    /**
     * Called now and then (every frame is fine): brings the offset down when
     * it has been more than needed for a while, or at once when it is past
     * the bound. Returns how many ms were skipped (0 when nothing changed).
     */
    maintain(perf) {
        if (!this.started) return 0;
        const cap = this.live(perf) + this.boundMs;
        const needed = this.windowNeed(perf);
        let target = null;
        if (this.offset > cap) {
            target = cap;
        } else if (needed !== null && this.offset - needed > EXCESS_MS) {
            if (this.excessSince === null) this.excessSince = perf;
            if (perf - this.excessSince >= LOWER_AFTER_MS) target = needed;
        } else {
            this.excessSince = null;
        }
        if (target === null) return 0;
        const skipped = this.offset - target;
        this.offset = target;
        this.excessSince = null;
        if (skipped > SKIP_SHOWN_MS) this.catchUps++;
        return skipped;
    }
}

/**
 * Places decoded sound on the server's clock. Each Ogg page's granule says
 * which sample its sound ends at; each packet's stamp is when the server had
 * it, which is never before the sample was taken. So the least of
 * (stamp − granule / rate) over the pages is where sample 0 sits, and a page's
 * sound starts at that plus its first sample's position. A page whose stamp
 * disagrees with that by more than half a second (a new header set, a file
 * that loops, a gap) anchors it afresh.
 */
export class AudioTimeline {
    constructor() {
        this.reset();
    }

    reset() {
        this.origin = null;
        this.next = null;
    }

    /** stamp (unwrapped ms), granuleEnd (or null when the page has none), frames, rate → start in media ms. */
    place(stamp, granuleEnd, frames, rate) {
        const length = (frames * 1000) / rate;
        if (granuleEnd === null || granuleEnd < frames) {
            if (this.next === null) this.next = stamp - length;
            const start = this.next;
            this.next += length;
            return start;
        }
        const candidate = stamp - (granuleEnd * 1000) / rate;
        if (this.origin === null || candidate < this.origin || candidate - this.origin > REANCHOR_MS) {
            this.origin = candidate;
        }
        const start = this.origin + ((granuleEnd - frames) * 1000) / rate;
        this.next = start + length;
        return start;
    }
}
