package quillon.video;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.util.ArrayList;
import java.util.List;

import org.junit.Test;

import quillon.net.Packet;
import quillon.testing.Fixtures;
import quillon.testing.Mutator;

/**
 * Mutated compressed frames: the decoder refuses a frame only with a
 * DecodeException (never another exception or error), every picture it gives
 * has a size within its limits, and after any run of damage the clean stream
 * from a key frame decodes to exactly the pictures a fresh decoder makes.
 */
public class Mpeg4MutationTest {
    static List<byte[]> decodeAll(Mpeg4Decoder decoder, List<Packet> packets) throws DecodeException {
        List<byte[]> out = new ArrayList<byte[]>();
        for (Packet p : packets) {
            Picture picture = decoder.decode(p.payload, 4, p.payload.length - 4);
            out.add(picture == null ? null : picture.toI420());
        }
        return out;
    }

    @Test
    public void damageIsRefusedCleanlyAndTheNextKeyFrameDecodesExactly() throws Exception {
        List<Packet> packets = new ArrayList<Packet>();
        for (String name : new String[] {"moving_100k", "short_header", "moving_tools"}) {
            List<Packet> stream = Fixtures.packets(name);
            packets.addAll(stream.subList(0, Math.min(12, stream.size())));
        }
        List<Packet> recovery = Fixtures.packets("moving_20k").subList(0, 10);
        assertTrue(recovery.get(0).key);
        List<byte[]> reference = decodeAll(new Mpeg4Decoder(), recovery);

        Mutator m = new Mutator(4242L);
        Mpeg4Decoder decoder = new Mpeg4Decoder();
        long until = System.currentTimeMillis() + Mutator.budgetMillis();
        int frames = 0;
        int refused = 0;
        int pictures = 0;
        int recoveries = 0;
        while (System.currentTimeMillis() < until) {
            // A burst of damaged frames, then the clean stream from its key frame.
            int burst = 1 + m.random.nextInt(8);
            for (int k = 0; k < burst; k++) {
                byte[] frame = m.mutate(packets.get(m.random.nextInt(packets.size())).payload);
                frames++;
                try {
                    Picture p = frame.length <= 4 ? null : decoder.decode(frame, 4, frame.length - 4);
                    if (p != null) {
                        pictures++;
                        assertTrue("picture size within the limits" + m.replay(),
                                   p.width > 0 && p.height > 0 && p.width <= Mpeg4Decoder.MAX_WIDTH
                                           && p.height <= Mpeg4Decoder.MAX_HEIGHT);
                        assertEquals(p.y.length, p.codedWidth * p.codedHeight);
                    }
                } catch (DecodeException e) {
                    refused++;
                } catch (Throwable t) {
                    fail("damaged frame escaped as " + t + m.replay());
                }
            }
            if (m.random.nextInt(4) == 0) {
                recoveries++;
                List<byte[]> again = decodeAll(decoder, recovery);
                for (int i = 0; i < reference.size(); i++) {
                    assertArrayEquals("picture " + i + " after damage" + m.replay(), reference.get(i), again.get(i));
                }
            }
        }
        System.out.println("MPEG-4 decoder: " + frames + " mutated frames, " + refused + " refused, " + pictures
                + " decoded, " + recoveries + " recoveries checked, seed " + m.seed);
        assertTrue(frames > 0 && recoveries > 0);
    }
}
