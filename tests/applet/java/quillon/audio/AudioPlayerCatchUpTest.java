package quillon.audio;

import static org.junit.Assert.assertEquals;

import org.junit.Test;

/** The sound catches up with live once what waits for the line passes the bound, and not before. */
public class AudioPlayerCatchUpTest {
    @Test
    public void dropsAllButTheStartBufferOnlyPastTheBound() {
        final int rate = 8000;
        final long start = rate * AudioPlayer.START_MS / 1000;
        final long bound = rate * AudioPlayer.BOUND_MS / 1000;
        long[][] cases = {
            // queued, held by the line, expected to drop
            {0, 0, 0},
            {bound, 0, 0},                        // exactly at the bound: kept
            {bound - 4000, 4000, 0},              // the line's share counts too
            {bound + 1, 0, bound + 1 - start},    // past it: back to the start buffer
            {start, bound, 0},                    // over the bound, but the queue is only the start buffer
            {3 * bound, 4000, 3 * bound - start}, // a stalled line's whole backlog
        };
        for (long[] c : cases) {
            assertEquals("queued " + c[0] + ", line " + c[1], c[2], AudioPlayer.framesToDrop(c[0], c[1], rate));
        }
    }
}
