package quillon.net;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.nio.charset.Charset;

import org.junit.Test;

import quillon.testing.ServerSide;

/** The viewer's requests, read back the way the server reads them. */
public class ServerRequestsTest {
    static final Charset UTF8 = Charset.forName("UTF-8");

    static final String KEY = "0123456789abcdef0123456789abcdef";

    static String ascii(byte[] b) {
        return new String(b, Charset.forName("ISO-8859-1"));
    }

    @Test
    public void streamRequestsAreClassifiedAsTheirStreams() {
        assertEquals("GET /audiovideo HTTP/1.0\r\n\r\n", ascii(ServerRequests.audioVideoStream("")));
        assertEquals("GET /chat HTTP/1.0\r\n\r\n", ascii(ServerRequests.chatStream("")));
        assertEquals("GET /chat?k=" + KEY + " HTTP/1.0\r\n\r\n", ascii(ServerRequests.chatStream(KEY)));
        ServerSide av = ServerSide.read(ServerRequests.audioVideoStream(KEY));
        assertEquals(ServerSide.AUDIO_VIDEO, av.command);
        assertEquals(KEY, av.key);
        assertEquals(ServerSide.CHAT, ServerSide.read(ServerRequests.chatStream(KEY)).command);
    }

    @Test
    public void everyRequestCarriesTheKeyAndTheKeyIsNeverPartOfTheText() {
        // A line that itself ends like a key is sent escaped, so it stays text.
        ServerSide chat = ServerSide.read(ServerRequests.chatMessage("hello &k=" + KEY, KEY));
        assertEquals(ServerSide.MESSAGE, chat.command);
        assertEquals(KEY, chat.key);
        assertEquals("hello &k=" + KEY, new String(chat.text, UTF8));
        assertEquals(KEY, ServerSide.read(ServerRequests.callStart(KEY)).key);
        assertEquals(KEY, ServerSide.read(ServerRequests.registration("n", "c", "e", "p", "i", KEY)).key);
        assertEquals("", ServerSide.read(ServerRequests.callStop("")).key);
        String key = ServerRequests.newViewerKey();
        assertTrue(key, key.matches("[0-9a-f]{32}"));
        assertFalse(key.equals(ServerRequests.newViewerKey()));
    }

    @Test
    public void chatLinesReachTheServerUnchanged() {
        String[] lines = {
            "hello",
            "Hello World",                      // plain letters would arrive lower-cased
            "my video is frozen",               // "video" would make it a stream request
            "let us chat about audio",
            "download client.jar please",
            "AudioVideo VIDEO Chat",
            "GET / HTTP/1.1 HTTP",              // "HTTP" would end the target early
            "100% + 50%% = a+b & c=d?",
            "%00 %zz %4",
            "Привет, как дела? ёЁ",             // Cyrillic, two bytes each in UTF-8
            "emoji \uD83D\uDE00 and tabs\tand\nnewline",
            "trailing space ",
            "",
        };
        for (String line : lines) {
            byte[] request = ServerRequests.chatMessage(line, KEY);
            ServerSide read = ServerSide.read(request);
            assertEquals("command for \"" + line + "\"", ServerSide.MESSAGE, read.command);
            assertEquals("text of \"" + line + "\"", line, new String(read.text, UTF8));
            assertTrue(request.length <= ServerRequests.MAX_REQUEST_BYTES);
        }
    }

    @Test
    public void chatLinesNeverLookLikeCallsOrRegistrations() {
        String[][] cases = {
            {"~al_start", "~Al_start"},
            {"please ~al_stop now", "please ~Al_stop now"},
            {"registration is closed", "Registration is closed"},
            {"registration~al_startregistration", "Registration~Al_startRegistration"},
        };
        for (String[] c : cases) {
            ServerSide read = ServerSide.read(ServerRequests.chatMessage(c[0], KEY));
            assertEquals("command for \"" + c[0] + "\"", ServerSide.MESSAGE, read.command);
            assertEquals(c[1], new String(read.text, UTF8));
        }
    }

    @Test
    public void longLinesAreCutToOneRequestAtACharacterBoundary() {
        StringBuilder longLine = new StringBuilder();
        for (int i = 0; i < 400; i++) longLine.append(i % 2 == 0 ? 'ж' : 'q');
        byte[] request = ServerRequests.chatMessage(longLine.toString(), KEY);
        assertTrue("request of " + request.length + " bytes", request.length <= ServerRequests.MAX_REQUEST_BYTES);
        assertTrue(ascii(request).endsWith(" HTTP/1.0\r\n\r\n"));
        ServerSide read = ServerSide.read(request);
        String text = new String(read.text, UTF8);
        assertFalse("no broken character", text.contains("\uFFFD"));
        assertTrue(text.length() > 100);
        assertTrue(longLine.toString().startsWith(text));
    }

    @Test
    public void callRequests() {
        ServerSide start = ServerSide.read(ServerRequests.callStart(KEY));
        ServerSide stop = ServerSide.read(ServerRequests.callStop(""));
        assertEquals(ServerSide.CALL, start.command);
        assertEquals(ServerSide.CALL, stop.command);
        assertEquals("~al_start", ascii(start.text));
        assertEquals("~al_stop", ascii(stop.text));
    }

    @Test
    public void registrationGivesTheFiveValues() {
        String[][] cases = {
            {"Ann Lee", "Acme Ltd", "ann@example.com", "+7 (495) 123-45-67", "Music"},
            {"ann", "", "x", "", "music"},
            // values holding the keys themselves, separators and guarded words
            {"a=b name=", "company=X & co", "email=e&phone=1", "phone=", "interest=registration ~al_start"},
            {"Иван", "ООО «Ромашка»", "иван@пример.рф", "8 800", "Видео"},
        };
        for (String[] v : cases) {
            byte[] request = ServerRequests.registration(v[0], v[1], v[2], v[3], v[4], KEY);
            ServerSide read = ServerSide.read(request);
            assertEquals(ServerSide.REGISTRATION, read.command);
            String[] got = ServerSide.registrationValues(new String(read.text, UTF8));
            for (int i = 0; i < 5; i++) {
                String expected = ServerRequests.guardValue(v[i]);
                assertEquals("value " + i + " of " + java.util.Arrays.toString(v), expected, got[i]);
                assertFalse(got[i].contains("="));
            }
        }
    }

    @Test
    public void registrationThatIsTooLongStillFitsAndParses() {
        StringBuilder big = new StringBuilder();
        for (int i = 0; i < 500; i++) big.append('я');
        byte[] request = ServerRequests.registration(big.toString(), "c", big.toString(), "p", "i", KEY);
        assertTrue(request.length <= ServerRequests.MAX_REQUEST_BYTES);
        ServerSide read = ServerSide.read(request);
        assertEquals(ServerSide.REGISTRATION, read.command);
        String[] got = ServerSide.registrationValues(new String(read.text, UTF8));
        assertEquals("c", got[1]);
        assertEquals("p", got[3]);
        assertEquals("i", got[4]);
        assertTrue(got[0].length() > 10 && big.toString().startsWith(got[0]));
    }

    @Test
    public void encodingKeepsOnlyDigitsPlain() {
        assertEquals("%41%62+09%7E%25%2B", ServerRequests.encode("Ab 09~%+".getBytes(UTF8)));
        assertArrayEquals(new byte[0], ServerRequests.cutToFit("abc".getBytes(UTF8), 2));
    }
}
